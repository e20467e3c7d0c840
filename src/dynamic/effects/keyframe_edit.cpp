/*
 * Keeps keyframe curves, the per-keyframe selection flags and the document's single focus in step
 * while keyframes are added, split in, moved or deleted. Channel-level edits work on one
 * time-sorted array and refresh its handles afterwards; field-level calls repeat them over the
 * consecutive channels of a field's components. The focus stores handles and an index, not a
 * pointer, so an edit that shifts indices has to correct it or look it up again. Some functions
 * take a checkpoint themselves and others leave that to the caller.
 */
#include "src/dynamic/effects/keyframe_edit.h"

#include <cmath>
#include <cstring>

#include "src/dynamic/translate.h"

namespace {

struct Channel_Location {
  Effect* effect;
  int64_t channel_idx;
};

// Which live effect of the pool a channel belongs to (none for channels of
// clones or other memory).
Channel_Location _locate(Timeline_Document* doc, const Keyframe_Channel* channel) {
  auto* base = (const uint8_t*)doc->effects.records;
  auto* p = (const uint8_t*)channel;
  // Compared as raw addresses, so a channel of a clone falls outside the record array and gets no
  // location. The same editing functions can then run on it without touching the focus.
  if (p < base || p >= base + sizeof(doc->effects.records)) return {nullptr, 0};
  int64_t index = (p - base) / (int64_t)sizeof(Effect);
  Effect* e = &doc->effects.records[index];
  int64_t c = channel - e->channels;
  if (c < 0 || c >= EFFECT_CHANNEL_COUNT) return {nullptr, 0};
  return {e, c};
}

bool _focus_on(const Timeline_Document* doc, Channel_Location loc) {
  return loc.effect && doc->focused.tag == Selected_Item_Tag::keyframe &&
         doc->focused.keyframe.effect == loc.effect->handle && doc->focused.keyframe.channel_idx == loc.channel_idx;
}

void _drop_focus(Timeline_Document* doc) {
  if (doc->focused.tag != Selected_Item_Tag::keyframe) return;
  // Read first, because clearing the focus wipes it.
  Clip_Handle clip = doc->focused.keyframe.clip;
  doc->focused = {};
  doc->focused.tag = Selected_Item_Tag::clip;
  doc->focused.clip = clip;
}

const Effect_Field* _field_of(const Effect* e, int64_t field_index) {
  const Effect_Schema* s = effect_schema(e->params.kind);
  if (!s || field_index < 0 || field_index >= s->field_count) return nullptr;
  return &s->fields[field_index];
}

template <typename Fn>
void _for_each_selected_clip(Timeline_Document* doc, Fn fn) {
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    // Slot 70 is bit 6 of word 1. The bit alone is not enough: the slot must also be live and pass
    // clip_is_selected.
    if (!(doc->clip_selection.bits[i >> 6] >> (i & 63) & 1)) continue;
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    Clip* c = &doc->clips.records[i];
    if (!clip_is_selected(doc, c)) continue;
    fn(c);
  }
}

}  // namespace

// Stops at the first keyframe at or after t, so inserting there keeps the array sorted. A keyframe
// already at t gets the new value but keeps its preset; a failed insert returns -1.
int64_t keyframe_channel_add(Timeline_Document* doc, Keyframe_Channel* channel, int64_t t,
                             Keyframe_Preset preset, float value) {
  Keyframe_Array& a = channel->keyframes;
  int64_t index = 0;
  while (index < a.count && a.data[index].time_ns < t) index++;
  if (index < a.count && a.data[index].time_ns == t) {
    a.data[index].value = value;
    keyframe_channel_update_handles(channel);
    return index;
  }
  Keyframe k = {};
  k.time_ns = t;
  k.value = value;
  k.preset = preset;
  if (!keyframe_array_insert(&a, index, k)) return -1;
  Channel_Location loc = _locate(doc, channel);
  // An insert at or before the focused index pushes that keyframe up: with 2 focused and an insert
  // at 1, the focus must become 3.
  if (_focus_on(doc, loc) && doc->focused.keyframe.keyframe_idx >= index) doc->focused.keyframe.keyframe_idx++;
  keyframe_channel_update_handles(channel);
  return index;
}

bool keyframe_channel_remove_at(Timeline_Document* doc, Keyframe_Channel* channel, int64_t t) {
  Keyframe_Array& a = channel->keyframes;
  int64_t index = -1;
  for (int64_t i = 0; i < a.count; i++) {
    if (a.data[i].time_ns == t) index = i;
  }
  if (index < 0) return false;
  keyframe_array_remove(&a, index);
  Channel_Location loc = _locate(doc, channel);
  if (_focus_on(doc, loc)) {
    if (doc->focused.keyframe.keyframe_idx > index) {
      doc->focused.keyframe.keyframe_idx--;
    } else if (doc->focused.keyframe.keyframe_idx == index) {
      // The focused index now names the following keyframe, or none. Without dropping the focus
      // first, keyframe_focus_ensure would accept that neighbour if it happened to be selected.
      _drop_focus(doc);
      keyframe_focus_ensure(doc);
    }
  }
  keyframe_channel_update_handles(channel);
  return true;
}

// Picks the value and handles of the new keyframe from the stretch of curve that t falls in, so
// the curve keeps its course. A keyframe already at t is returned as it is; an empty channel gives
// -1, having no curve to keep.
int64_t keyframe_channel_insert_keep_shape(Timeline_Document* doc, Keyframe_Channel* channel, int64_t t) {
  Keyframe_Array& a = channel->keyframes;
  if (a.count == 0) return -1;
  for (int64_t i = 0; i < a.count; i++) {
    if (a.data[i].time_ns == t) return i;
  }
  if (t < a.data[0].time_ns) return keyframe_channel_add(doc, channel, t, Keyframe_Preset::hold, a.data[0].value);
  Keyframe& L = a.data[a.count - 1];
  if (t > L.time_ns) {
    // The last keyframe's outgoing handle now gets a segment to shape, and a value offset would
    // bend it. The preset turns custom before keyframe_starting_preset runs, which therefore
    // passes over this keyframe to an earlier non-custom one.
    if (L.out_dv != 0) {
      L.out_dv = 0;
      L.preset = Keyframe_Preset::custom;
    }
    float value = L.value;
    return keyframe_channel_add(doc, channel, t, keyframe_starting_preset(channel, t, Keyframe_Preset::linear),
                                value);
  }
  int64_t pi = 0;
  while (a.data[pi + 1].time_ns < t) pi++;
  Keyframe P = a.data[pi], N = a.data[pi + 1];
  int64_t D = N.time_ns - P.time_ns;
  if (P.preset == Keyframe_Preset::hold || D < 1) {
    return keyframe_channel_add(doc, channel, t, Keyframe_Preset::hold, P.value);
  }
  // With all four handle offsets zero the segment is straight: from 10 at time 0 to 20 at time
  // 100, t = 25 gives 12.5.
  if (P.out_dt == 0 && P.out_dv == 0 && N.in_dt == 0 && N.in_dv == 0) {
    float f = (float)((double)(t - P.time_ns) / (double)D);
    return keyframe_channel_add(doc, channel, t, Keyframe_Preset::linear, P.value + f * (N.value - P.value));
  }
  Keyframe_Segment seg = keyframe_segment_make(P, N);
  float s = keyframe_segment_progress(seg, t), u = 1 - s;
  struct V2 { float x, y; };
  auto mix = [&](V2 p, V2 q) { return V2{u * p.x + s * q.x, u * p.y + s * q.y}; };
  V2 P0 = {0, P.value}, P1 = {seg.x1, P.value + P.out_dv}, P2 = {seg.x2, N.value + N.in_dv}, P3 = {1, N.value};
  // De Casteljau's split at s: P0, P01, P012, X control the left part and X, P123, P23, P3 the
  // right. x is a fraction of the segment, y a value.
  V2 P01 = mix(P0, P1), P12 = mix(P1, P2), P23 = mix(P2, P3);
  V2 P012 = mix(P01, P12), P123 = mix(P12, P23), X = mix(P012, P123);
  double Dd = (double)D;
  Keyframe& p = a.data[pi];
  p.preset = Keyframe_Preset::custom;
  // Handles are offsets from their own keyframe, with time in nanoseconds. For D = 1000 and s, x1
  // and x2 all 0.5, P01.x is 0.25 and P23.x is 0.75, so p.out_dt becomes 250 and n.in_dt becomes
  // -250.
  p.out_dv = P01.y - P.value;
  p.out_dt = (int64_t)(Dd * P01.x);
  Keyframe& n = a.data[pi + 1];
  // A hold here governs the segment after this keyframe, so it survives; only the incoming handle
  // changes.
  if (n.preset != Keyframe_Preset::hold) n.preset = Keyframe_Preset::custom;
  n.in_dv = P23.y - N.value;
  n.in_dt = (int64_t)(Dd * (P23.x - 1));
  int64_t index = keyframe_channel_add(doc, channel, t, Keyframe_Preset::custom, X.y);
  if (index < 0) return index;
  // The add may have reallocated the array, so p and n must not be used from here on and the new
  // keyframe is fetched by index. With the same numbers, P012.x is 0.375 and X.x 0.5, giving an
  // in_dt of -125.
  Keyframe& k = channel->keyframes.data[index];
  k.in_dv = P012.y - X.y;
  k.out_dv = P123.y - X.y;
  k.in_dt = (int64_t)(Dd * (P012.x - X.x));
  k.out_dt = (int64_t)(Dd * (P123.x - X.x));
  return index;
}

void keyframe_add_to_field(Timeline_Document* doc, Effect* effect, int64_t field_index, int64_t t,
                           bool checkpoint, Keyframe_Preset preset, const float values[4]) {
  const Effect_Field* F = _field_of(effect, field_index);
  if (!F) return;
  for (int64_t j = 0; j < F->components; j++) {
    keyframe_channel_add(doc, &effect->channels[F->channel + j], t, preset, values[j]);
  }
  if (checkpoint) timeline_checkpoint_effects(doc, true, tr("Added keyframe to effect channel"));
}

bool keyframe_remove_from_field(Timeline_Document* doc, Effect* effect, int64_t field_index, int64_t t) {
  const Effect_Field* F = _field_of(effect, field_index);
  if (!F) return false;
  bool removed = false;
  for (int64_t j = 0; j < F->components; j++) {
    removed |= keyframe_channel_remove_at(doc, &effect->channels[F->channel + j], t);
  }
  if (removed) timeline_checkpoint_effects(doc, true, tr("Removed keyframe from effect channel"));
  return removed;
}

void keyframe_field_key_current_value(Timeline_Document* doc, Effect* effect, int64_t field_index, int64_t t) {
  const Effect_Field* F = _field_of(effect, field_index);
  if (!F) return;
  float v[4];
  effect_variant_field_read(&effect->params, F, v);
  for (int64_t j = 0; j < F->components; j++) {
    Keyframe_Channel* ch = &effect->channels[F->channel + j];
    // A channel that has keyframes ignores the stored parameter and is keyed from its own curve;
    // only an empty one starts from the parameter. The mask keeps the index within v.
    if (ch->keyframes.count > 0) keyframe_channel_insert_keep_shape(doc, ch, t);
    else keyframe_channel_add(doc, ch, t, Keyframe_Preset::linear, v[ch->component & 3]);
  }
}

// Gives the field's channels the union of their keyframe times, then couples them: with one keyed
// at 0 and 100 and another at 50, both end up with 0, 50 and 100. Enabling one component enables
// them all.
void keyframe_field_rekey_all(Timeline_Document* doc, Effect* effect, int64_t field_index) {
  const Effect_Field* F = _field_of(effect, field_index);
  if (!F) return;
  bool any_enabled = false;
  for (int64_t j = 0; j < F->components; j++) any_enabled |= effect->channels[F->channel + j].enabled;
  for (int64_t j = 0; j < F->components; j++) {
    Keyframe_Channel* ch = &effect->channels[F->channel + j];
    for (int64_t i = 0; i < ch->keyframes.count; i++) {
      keyframe_field_key_current_value(doc, effect, field_index, ch->keyframes.data[i].time_ns);
    }
  }
  for (int64_t j = 0; j < F->components; j++) {
    effect->channels[F->channel + j].coupled = true;
    effect->channels[F->channel + j].enabled = any_enabled;
  }
}

void keyframes_deselect_all(Timeline_Document* doc) {
  for (int64_t i = 1; i <= doc->effects.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->effects, i)) continue;
    Effect* e = &doc->effects.records[i];
    int64_t n = effect_type_channel_count(e);
    for (int64_t c = 0; c < n; c++) {
      Keyframe_Array& a = e->channels[c].keyframes;
      for (int64_t k = 0; k < a.count; k++) a.data[k].selected = false;
    }
  }
}

void keyframes_select_at_time(Timeline_Document* doc, Clip_Handle clip, Effect_Handle effect,
                              int64_t channel_idx, int64_t t, bool additive) {
  if (!additive) keyframes_deselect_all(doc);
  Effect* e = effect_get(doc, effect);
  if (!e || channel_idx < 0 || channel_idx >= EFFECT_CHANNEL_COUNT) return;
  Keyframe_Channel* clicked = &e->channels[channel_idx];
  int64_t first = channel_idx, count = 1;
  const Effect_Field* F = _field_of(e, clicked->field_idx);
  if ((clicked->is_color || clicked->coupled) && F) {
    first = F->channel;
    count = F->components;
  }
  for (int64_t c = first; c < first + count; c++) {
    Keyframe_Array& a = e->channels[c].keyframes;
    for (int64_t k = 0; k < a.count; k++) {
      if (a.data[k].time_ns != t) continue;
      a.data[k].selected = true;
      // Only a non-additive selection moves the focus, and then to the clicked channel, not to its
      // coupled siblings.
      if (!additive && c == channel_idx) {
        doc->focused = {};
        doc->focused.tag = Selected_Item_Tag::keyframe;
        doc->focused.keyframe = {clip, effect, channel_idx, k};
      }
    }
  }
}

int64_t keyframes_count_selected(const Timeline_Document* doc, const Clip* clip) {
  int64_t n = 0;
  for (int64_t i = 0; i < clip->effect_count; i++) {
    const Effect* e = effect_get(doc, clip->effects[i]);
    if (!e) continue;
    for (const Keyframe_Channel& ch : e->channels) {
      for (int64_t k = 0; k < ch.keyframes.count; k++) n += ch.keyframes.data[k].selected;
    }
  }
  return n;
}

// Checks the handles and indices anew, as the focus may outlive what it names. The pointer holds
// only until the array is next changed.
static Keyframe* _focused_keyframe(Timeline_Document* doc) {
  if (doc->focused.tag != Selected_Item_Tag::keyframe) return nullptr;
  const Keyframe_ID& id = doc->focused.keyframe;
  Effect* e = effect_get(doc, id.effect);
  if (!e || !clip_get(doc, id.clip) || id.channel_idx < 0 || id.channel_idx >= EFFECT_CHANNEL_COUNT) return nullptr;
  Keyframe_Array& a = e->channels[id.channel_idx].keyframes;
  if (id.keyframe_idx < 0 || id.keyframe_idx >= a.count) return nullptr;
  return &a.data[id.keyframe_idx];
}

// Looks for collisions in a first pass and changes data in a second, so a refused move leaves the
// document as it was. Clips on locked tracks are skipped, but if the focused clip is on one the
// whole move is refused.
bool keyframe_selection_move(Timeline_Document* doc, int64_t delta, bool duplicate) {
  if (delta == 0) return false;
  const Clip* ref = nullptr;
  if (doc->focused.tag == Selected_Item_Tag::keyframe) ref = clip_get(doc, doc->focused.keyframe.clip);
  if (ref && clip_on_locked_track(doc, ref)) return false;
  auto shift_of = [&](const Clip* c) -> int64_t {
    double r = 1;
    if (ref) {
      // delta is in the focused clip's keyframe time. For a delta of 100, a clip at twice its
      // speed shifts by 200, or by -200 if just one of the two is reversed.
      r = clip_speed(c) / clip_speed(ref);
      if (c->reversed != ref->reversed) r = -r;
    }
    return (int64_t)std::llround(r * (double)delta);
  };
  bool collision = false;
  _for_each_selected_clip(doc, [&](Clip* c) {
    if (collision || clip_on_locked_track(doc, c)) return;
    int64_t w = shift_of(c);
    for (int64_t i = 0; i < c->effect_count && !collision; i++) {
      Effect* e = effect_get(doc, c->effects[i]);
      if (!e) continue;
      for (const Keyframe_Channel& ch : e->channels) {
        for (int64_t k = 0; k < ch.keyframes.count; k++) {
          if (!ch.keyframes.data[k].selected) continue;
          int64_t target = ch.keyframes.data[k].time_ns + w;
          for (int64_t o = 0; o < ch.keyframes.count; o++) {
            const Keyframe& other = ch.keyframes.data[o];
            // When moving, selected keyframes make way for each other: 10 and 20 can shift by 10
            // together. When duplicating, the old times stay occupied, so that shift is refused,
            // as is one that rounds to 0.
            if (other.time_ns == target && (duplicate || !other.selected)) collision = true;
          }
        }
      }
    }
  });
  if (collision) return false;
  Keyframe* focused = _focused_keyframe(doc);
  bool has_focus_time = focused != nullptr;
  int64_t focus_time = focused ? focused->time_ns + delta : 0;
  _for_each_selected_clip(doc, [&](Clip* c) {
    if (clip_on_locked_track(doc, c)) return;
    int64_t w = shift_of(c);
    for (int64_t i = 0; i < c->effect_count; i++) {
      Effect* e = effect_get(doc, c->effects[i]);
      if (!e) continue;
      for (Keyframe_Channel& ch : e->channels) {
        Keyframe_Array& a = ch.keyframes;
        if (duplicate) {
          // The unselected copy stays at the old time while the selected original moves. Fixing
          // the count first keeps the loop off the appended copies, which sit out of order until
          // the sort below.
          int64_t n = a.count;
          for (int64_t k = 0; k < n; k++) {
            if (!a.data[k].selected) continue;
            Keyframe copy = a.data[k];
            copy.selected = false;
            keyframe_array_insert(&a, a.count, copy);  // out of memory: no copy
          }
        }
        bool moved = false;
        for (int64_t k = 0; k < a.count; k++) {
          if (a.data[k].selected) {
            a.data[k].time_ns += w;
            moved = true;
          }
        }
        if (moved) {
          keyframe_channel_sort(&ch);
          keyframe_channel_update_handles(&ch);
        }
      }
    }
  });
  // Sorting can change the index, so it is looked up by time. The focused clip's own ratio is 1,
  // which is why focus_time uses plain delta.
  if (has_focus_time) {
    Effect* e = effect_get(doc, doc->focused.keyframe.effect);
    Keyframe_Array& a = e->channels[doc->focused.keyframe.channel_idx].keyframes;
    for (int64_t k = 0; k < a.count; k++) {
      if (a.data[k].time_ns == focus_time) doc->focused.keyframe.keyframe_idx = k;
    }
  }
  return true;
}

bool keyframes_delete_selected(Timeline_Document* doc, Clip* clip, bool checkpoint) {
  bool removed = false;
  for (int64_t i = 0; i < clip->effect_count; i++) {
    Effect* e = effect_get(doc, clip->effects[i]);
    if (!e) continue;
    for (Keyframe_Channel& ch : e->channels) {
      bool lost = false;
      // Backwards, so a removal shifts only keyframes already checked.
      for (int64_t k = ch.keyframes.count - 1; k >= 0; k--) {
        if (ch.keyframes.data[k].selected) {
          keyframe_array_remove(&ch.keyframes, k);
          lost = true;
        }
      }
      if (lost) keyframe_channel_update_handles(&ch);
      removed |= lost;
    }
  }
  if (!removed) return false;
  doc->focused = {};
  doc->focused.tag = Selected_Item_Tag::clip;
  doc->focused.clip = clip->handle;
  if (checkpoint) timeline_checkpoint(doc, true, tr("Keyframe(s) deleted"));
  return true;
}

// Keeps a focus that still names a selected keyframe; otherwise takes the first selected one in
// order of clip slot, effect, channel and index. With none selected, a keyframe focus falls back
// to its clip and other kinds of focus stay.
void keyframe_focus_ensure(Timeline_Document* doc) {
  if (Keyframe* k = _focused_keyframe(doc); k && k->selected) return;
  bool found = false;
  _for_each_selected_clip(doc, [&](Clip* c) {
    for (int64_t i = 0; i < c->effect_count && !found; i++) {
      Effect* e = effect_get(doc, c->effects[i]);
      if (!e) continue;
      for (int64_t ch = 0; ch < EFFECT_CHANNEL_COUNT && !found; ch++) {
        Keyframe_Array& a = e->channels[ch].keyframes;
        for (int64_t k = 0; k < a.count; k++) {
          if (!a.data[k].selected) continue;
          doc->focused = {};
          doc->focused.tag = Selected_Item_Tag::keyframe;
          doc->focused.keyframe = {c->handle, e->handle, ch, k};
          found = true;
          break;
        }
      }
    }
  });
  if (!found) _drop_focus(doc);
}
