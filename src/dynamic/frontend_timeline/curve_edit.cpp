/*
 * Finds which channels of an effect field are edited together, fits and zooms the value range,
 * shapes bezier handles and rescales selected keyframes as one box. curve_transform_take copies
 * the selection once, and each curve_transform_scale computes from those copies, so repeated steps
 * do not pile up rounding. Both expect the Curve_Channels that curve_channels_of fills. Scaling
 * needs arrays sorted by time and may reallocate them, so pointers into them do not survive it.
 */
#include "src/dynamic/frontend_timeline/curve_edit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "src/dynamic/common.h"

namespace {

int64_t _nearest(double v) { return i64_from_double(std::round(v)); }

// Room for `extra` more keyframes, so that a rescaling never stops half way.
bool _reserve(Keyframe_Array* a, int64_t extra) {
  int64_t want = a->count + extra;
  if (want <= a->capacity) return true;
  auto* data = (Keyframe*)std::realloc(a->data, sizeof(Keyframe) * (size_t)want);
  if (!data) return false;
  a->data = data;
  a->capacity = want;
  return true;
}

// Names a keyframe by channel and time, because indices shift as keyframes are removed and merged.
struct Channel_Time {
  int64_t channel, time;
  bool operator<(const Channel_Time& o) const { return channel != o.channel ? channel < o.channel : time < o.time; }
  bool operator==(const Channel_Time& o) const { return channel == o.channel && time == o.time; }
};

}  // namespace

bool curve_channels_of(Timeline_Document* doc, Keyframe_Channel_ID id, Curve_Channels* out) {
  *out = {};
  Effect* e = effect_get(doc, id.effect);
  if (!e || id.channel_idx < 0 || id.channel_idx >= std::min(effect_type_channel_count(e), EFFECT_CHANNEL_COUNT)) return false;
  const Effect_Schema* schema = effect_schema(e->params.kind);
  const Keyframe_Channel& c = e->channels[id.channel_idx];
  if (!schema || c.field_idx < 0 || c.field_idx >= schema->field_count) return false;
  const Effect_Field* F = &schema->fields[c.field_idx];
  if (F->channel < 0 || F->components < 1 || F->channel + F->components > EFFECT_CHANNEL_COUNT) return false;
  out->effect = e;
  out->field = F;
  out->channel = id.channel_idx;
  out->is_color = c.is_color;
  out->coupled = c.coupled;
  // A colour or coupled channel brings its whole field along: with a field at channels 4 to 6,
  // asking for channel 5 gives first 4 and count 3. Otherwise channel 5 stands alone.
  if ((c.is_color || c.coupled) && id.channel_idx >= F->channel && id.channel_idx < F->channel + F->components) {
    out->first = F->channel;
    out->count = F->components;
  } else {
    out->first = id.channel_idx;
    out->count = 1;
  }
  return true;
}

// Clamps the handle within the segment on its own side. The facing handle goes in as stored and
// its clamped result is dropped; the value offset comes back unchanged.
Curve_Handle_Offsets keyframe_handle_clamp(const Keyframe* keys, int64_t count, int64_t i, bool is_out, int64_t dt,
                                           float dv) {
  int64_t other = is_out ? i + 1 : i - 1;
  // With no segment on that side only the direction is enforced: out never points back, in never
  // forward.
  if (i < 0 || i >= count || other < 0 || other >= count) return {is_out ? std::max<int64_t>(dt, 0) : std::min<int64_t>(dt, 0), dv};
  const Keyframe& L = keys[std::min(i, other)];
  const Keyframe& R = keys[std::max(i, other)];
  int64_t g = R.time_ns - L.time_ns;
  if (g < 1) return {0, dv};
  double G = (double)g;
  float x1 = (float)((double)(is_out ? std::max<int64_t>(dt, 0) : L.out_dt) / G);
  // An in offset counts back from the right keyframe, hence the 1: in a gap of 1000 ns, -400
  // becomes 0.6, and the return below turns 0.6 back into -400.
  float x2 = (float)((double)(is_out ? R.in_dt : std::min<int64_t>(dt, 0)) / G + 1);
  float c1, c2;
  bezier_handles_clamp_monotonic(x1, x2, &c1, &c2);
  return {is_out ? i64_from_double(G * (double)c1) : i64_from_double(G * ((double)c2 - 1)), dv};
}

void keyframes_deselect_outside(Timeline_Document* doc, Effect_Handle effect, int64_t first, int64_t count) {
  for (int64_t i = 1; i <= doc->effects.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->effects, i)) continue;
    Effect* e = &doc->effects.records[i];
    int64_t n = std::min(effect_type_channel_count(e), EFFECT_CHANNEL_COUNT);
    for (int64_t c = 0; c < n; c++) {
      if (e->handle == effect && c >= first && c < first + count) continue;
      Keyframe_Array& a = e->channels[c].keyframes;
      for (int64_t k = 0; k < a.count; k++) a.data[k].selected = false;
    }
  }
}

void curve_fit_range(const Curve_Channels& shown, float* lo, float* hi) {
  float stored[4] = {};
  effect_variant_field_read(&shown.effect->params, shown.field, stored);
  float mn = INFINITY, mx = -INFINITY;
  auto take = [&](float v) {
    if (!std::isfinite(v)) return;
    mn = std::min(mn, v);
    mx = std::max(mx, v);
  };
  for (int64_t j = 0; j < shown.field->components; j++) {
    const Keyframe_Channel& c = shown.effect->channels[shown.field->channel + j];
    if (c.keyframes.count <= 0) {
      take(stored[std::min<int64_t>(j, 3)]);
      continue;
    }
    for (int64_t k = 0; k < c.keyframes.count; k++) {
      const Keyframe& key = c.keyframes.data[k];
      take(key.value);
      take(key.value + key.in_dv);
      take(key.value + key.out_dv);
    }
  }
  // With no finite value the range collapses to 0. The margin is a tenth of the span, so 0 to 10
  // gives -1 to 11; a flat curve at 10 gives 5 to 15 and one at 0 gives -1 to 1, which avoids an
  // empty range.
  if (!(mn <= mx)) mn = mx = 0;
  float m = mx > mn ? (mx - mn) * 0.1f : std::max(std::fabs(mx) * 0.5f, 1.0f);
  *lo = mn - m;
  *hi = mx + m;
}

void curve_zoom_range(float* lo, float* hi, float anchor, float f) {
  float r = *hi - *lo;
  if (!std::isfinite(f) || f <= 0) return;
  // Zooming in is refused below a hundred-thousandth of the anchor's size, 0.001 at anchor 100,
  // where neighbouring floats start to run out. Zooming out has no limit here.
  if (f < 1 && r * f < std::max(std::fabs(anchor), 1.0f) * 0.00001f) return;
  *lo = anchor + (*lo - anchor) * f;
  *hi = anchor + (*hi - anchor) * f;
}

// Gives missing handles 60% of the neighbouring gap with no value offset, so they lie flat. With 1
// s before and 2 s after, in becomes -0.6 s and out 1.2 s. A missing neighbour borrows the other
// side's gap, and a lone keyframe uses one second.
void keyframe_default_handles(Keyframe_Channel* channel, int64_t index) {
  Keyframe_Array& a = channel->keyframes;
  if (index < 0 || index >= a.count) return;
  Keyframe& k = a.data[index];
  int64_t p = index > 0 ? k.time_ns - a.data[index - 1].time_ns : 0;
  int64_t L_in, L_out;
  if (index + 1 < a.count) {
    int64_t q = a.data[index + 1].time_ns - k.time_ns;
    L_in = p != 0 ? p : (q > 0 ? q : 1000000000);
    L_out = q != 0 ? q : L_in;
  } else {
    L_in = L_out = p != 0 ? p : 1000000000;
  }
  k.preset = Keyframe_Preset::custom;
  if (k.in_dt == 0 && k.in_dv == 0) k.in_dt = i64_from_double((double)(-0.6f * (float)L_in));
  if (k.out_dt == 0 && k.out_dv == 0) k.out_dt = i64_from_double((double)(0.6f * (float)L_out));
}

void curve_transform_take(Curve_Transform* t, const Timeline_Document* doc, const Curve_Channels& shown) {
  t->entry_count = 0;
  int64_t min_ns = INT64_MAX, max_ns = INT64_MIN;
  float min_v = INFINITY, max_v = -INFINITY;
  const Keyframe_ID* focus = doc->focused.tag == Selected_Item_Tag::keyframe ? &doc->focused.keyframe : nullptr;
  for (int64_t c = shown.first; c < shown.first + shown.count; c++) {
    const Keyframe_Array& a = shown.effect->channels[c].keyframes;
    for (int64_t k = 0; k < a.count && t->entry_count < CURVE_TRANSFORM_MAX; k++) {
      const Keyframe& key = a.data[k];
      if (!key.selected) continue;
      Curve_Transform_Entry& e = t->entries[t->entry_count++];
      e.channel = c;
      e.key = key;
      e.now_ns = key.time_ns;
      e.focused = focus && focus->effect == shown.effect->handle && focus->channel_idx == c && focus->keyframe_idx == k;
      min_ns = std::min(min_ns, key.time_ns);
      max_ns = std::max(max_ns, key.time_ns);
      if (shown.coupled || c == shown.channel) {
        float v = shown.is_color ? (float)k : key.value;
        if (std::isfinite(v)) {
          min_v = std::min(min_v, v);
          max_v = std::max(max_v, v);
        }
      }
    }
  }
  if (!(min_v <= max_v)) min_v = max_v = 0;
  t->base_min_ns = t->min_ns = min_ns;
  t->base_max_ns = t->max_ns = max_ns;
  t->base_min_value = t->min_value = min_v;
  t->base_max_value = t->max_value = max_v;
  // The box needs two entries at different times; this also rules out an empty selection, whose
  // time limits are still the inverted start values.
  t->active = t->entry_count > 1 && min_ns < max_ns;
}

// A and B are the new times of the box's ends; B below A mirrors it. Everything that can refuse
// the step runs before the first keyframe is changed, so a false return leaves the curve as it
// was.
bool curve_transform_scale(Curve_Transform* t, Timeline_Document* doc, const Curve_Channels& shown, int64_t A, int64_t B,
                           float bottom, float top) {
  int64_t n = t->entry_count;
  if (n <= 0) return false;
  double span = (double)t->base_max_ns - (double)t->base_min_ns;
  double sT = span > 0 ? ((double)B - (double)A) / span : 1;
  float vspan = t->base_max_value - t->base_min_value;
  float sV = vspan > 0 && !shown.is_color ? (top - bottom) / vspan : 1;
  if (!std::isfinite(sV)) return false;

  std::vector<int64_t> times((size_t)n);
  std::vector<Channel_Time> now((size_t)n), next((size_t)n);
  for (int64_t i = 0; i < n; i++) {
    const Curve_Transform_Entry& e = t->entries[i];
    // Subtracting the negated offset adds it with saturation. With a base of 100 to 300, A 100 and
    // B 500, sT is 2 and a keyframe at 200 lands on 300.
    times[i] = i64_sub_saturating(A, -_nearest(sT * ((double)e.key.time_ns - (double)t->base_min_ns)));
    now[i] = {e.channel, e.now_ns};
    next[i] = {e.channel, times[i]};
  }
  std::sort(now.begin(), now.end());
  std::sort(next.begin(), next.end());
  // Two entries of one channel squeezed onto the same time refuse the step.
  if (std::adjacent_find(next.begin(), next.end()) != next.end()) return false;
  // A keyframe that is not one of the entries stays where it is; landing on
  // one refuses the step (selected ones past the entries' limit included).
  for (const Channel_Time& ct : next) {
    const Keyframe_Array& a = shown.effect->channels[ct.channel].keyframes;
    const Keyframe* k = std::lower_bound(a.data, a.data + a.count, ct.time,
                                         [](const Keyframe& x, int64_t time) { return x.time_ns < time; });
    for (; k < a.data + a.count && k->time_ns == ct.time; k++) {
      // An occupied time may be taken if its keyframe is itself an entry, since that one is lifted
      // out before the new ones go in.
      if (!k->selected || !std::binary_search(now.begin(), now.end(), ct)) return false;
    }
  }
  for (int64_t c = shown.first; c < shown.first + shown.count; c++) {
    int64_t adding = 0;
    for (int64_t i = 0; i < n; i++) adding += t->entries[i].channel == c;
    if (adding > 0 && !_reserve(&shown.effect->channels[c].keyframes, adding)) return false;
  }
  std::vector<int64_t> kept((size_t)shown.count);
  for (int64_t c = shown.first; c < shown.first + shown.count; c++) {
    Keyframe_Array& a = shown.effect->channels[c].keyframes;
    int64_t w = 0;
    for (int64_t k = 0; k < a.count; k++) {
      // The lookup uses the time the last step left the entry at, since its copied key still holds
      // the original one.
      bool mine = a.data[k].selected && std::binary_search(now.begin(), now.end(), Channel_Time{c, a.data[k].time_ns});
      if (!mine) a.data[w++] = a.data[k];
    }
    a.count = kept[c - shown.first] = w;
  }
  for (int64_t i = 0; i < n; i++) {
    Curve_Transform_Entry& e = t->entries[i];
    Keyframe k = e.key;
    k.time_ns = times[i];
    if (!shown.is_color) k.value = bottom + sV * (e.key.value - t->base_min_value);
    k.in_dt = _nearest(sT * (double)e.key.in_dt);
    k.in_dv = sV * e.key.in_dv;
    k.out_dt = _nearest(sT * (double)e.key.out_dt);
    k.out_dv = sV * e.key.out_dv;
    // Mirroring turns each handle round: with sT -1 an in_dt of -400 scales to 400, which belongs
    // on the out side.
    if (sT < 0) {
      std::swap(k.in_dt, k.out_dt);
      std::swap(k.in_dv, k.out_dv);
    }
    Keyframe_Array& a = shown.effect->channels[e.channel].keyframes;
    a.data[a.count++] = k;  // room was made above
    e.now_ns = k.time_ns;
  }
  // The rescaled keyframes were appended: sorted among themselves, they
  // merge with the others (no time is shared, the test above made sure).
  for (int64_t c = shown.first; c < shown.first + shown.count; c++) {
    Keyframe_Array& a = shown.effect->channels[c].keyframes;
    auto by_time = [](const Keyframe& x, const Keyframe& y) { return x.time_ns < y.time_ns; };
    Keyframe* middle = a.data + kept[c - shown.first];
    std::sort(middle, a.data + a.count, by_time);
    std::inplace_merge(a.data, middle, a.data + a.count, by_time);
    keyframe_channel_update_handles(&shown.effect->channels[c]);
  }
  // The focus holds an index, which the merge may have changed, so the focused entry is found
  // again by its new time.
  if (doc->focused.tag == Selected_Item_Tag::keyframe) {
    for (int64_t i = 0; i < n; i++) {
      const Curve_Transform_Entry& e = t->entries[i];
      if (!e.focused) continue;
      const Keyframe_Array& a = shown.effect->channels[e.channel].keyframes;
      for (int64_t k = 0; k < a.count; k++) {
        if (a.data[k].time_ns != e.now_ns) continue;
        doc->focused.keyframe.channel_idx = e.channel;
        doc->focused.keyframe.keyframe_idx = k;
      }
    }
  }
  // Only the current box moves; the base limits stay tied to the copied keyframes, as the next
  // step's factors are measured against them.
  t->min_ns = A;
  t->max_ns = B;
  t->min_value = bottom;
  t->max_value = top;
  t->changed = true;
  return true;
}
