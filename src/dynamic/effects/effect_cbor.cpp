/*
 * Turns effect records into CBOR maps and back, driven by the schema of the effect's kind.
 * Encoding writes the flags, the schema fields, a few members outside the schema and a record for
 * each field with animation, building the tree in the caller's arena. Decoding starts from
 * defaults and freshly initialised channels, lays the stored values over them, and only then sorts
 * keyframes and settles coupling, since both need the complete curves. Out-of-range values are
 * replaced and counted as repairs; an unknown kind, an oversized curve or a failed allocation ends
 * the decode.
 */
#include "src/dynamic/effects/effect_cbor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// The non-float settings of a kind, in record order. `members` is the
// enumeration's size; 0 marks an integer-coded flag.
struct Extra_Key {
  Effect_Kind kind;
  const char* key;
  int64_t offset;
  uint8_t members;
};

#define X(kind, rec, member, key, n) {kind, key, (int64_t)offsetof(rec, member), n}
// The offsets index Effect_Variant::bytes, so they count from the start of the kind's record. Each
// entry is read and written as a single byte, which means a wider member cannot be listed here.
const Extra_Key _extras[] = {
    X(effect_transform, Effect_Transform, base_scale, "base_scale", 4),
    X(effect_transform, Effect_Transform, scale_linked, "scale_linked", 0),
    X(effect_transform, Effect_Transform, pos_linked, "pos_linked", 0),
    X(effect_transform, Effect_Transform, anchor_linked, "anchor_linked", 0),
    X(effect_contrast, Effect_Contrast, contrast_type, "contrast_type", 2),
    X(effect_color_space, Effect_Color_Space, transfer, "transfer", 18),
    X(effect_color_space, Effect_Color_Space, gamut, "gamut", 15),
    X(effect_tone_map, Effect_Tone_Map, operator_, "operator", 2),
    X(effect_intrinsic_color, Effect_Intrinsic_Color, fill, "fill", 2),
    X(effect_intrinsic_color, Effect_Intrinsic_Color, gradient, "gradient", 3),
    X(effect_text_reveal, Effect_Text_Reveal, unit, "reveal_unit", 3),
};
#undef X

// Float members stored like parameters although no schema field animates
// them: without this the Tone Mapping white would fall back to its default
// on every load.
struct Extra_Float {
  Effect_Kind kind;
  const char* key;
  int64_t offset;
};
const Extra_Float _extra_floats[] = {
    {effect_tone_map, "white_stops", (int64_t)offsetof(Effect_Tone_Map, white_stops)},
};

// Relies on `custom` being the last enumerator; a preset placed after it would be refused on load
// and become 0.
constexpr uint8_t KEYFRAME_PRESET_COUNT = (uint8_t)Keyframe_Preset::custom + 1;

// ------------------------------------------------------------------ writing

// Keys are the program's own constant texts (fixed names and schema labels),
// so the tree refers to them instead of copying each one per record.
Cbor_Value _key(const char* text) { return cbor_text_borrowed(text); }

Cbor_Entry _entry(const char* key, Cbor_Value value) { return {_key(key), value}; }

// An array or map over storage already in the arena (no second copy).
Cbor_Value _array_over(Cbor_Value* items, int64_t count) {
  Cbor_Value v;
  v.kind = Cbor_Kind::array;
  v.array.items = items;
  // A failed arena push arrives as null and yields an empty array, never a count over missing
  // storage.
  v.array.count = items ? count : 0;
  return v;
}

Cbor_Value _map_over(Cbor_Entry* entries, int64_t count) {
  Cbor_Value v;
  v.kind = Cbor_Kind::map;
  v.map.entries = entries;
  v.map.count = entries ? count : 0;
  return v;
}

Cbor_Value _field_value(const Effect_Variant* params, const Effect_Field& field, Arena* arena) {
  float v[4];
  effect_variant_field_read(params, &field, v);
  // One component is stored as a bare number and several as an array. _decode picks the form from
  // the same component count, so a field that changes it no longer reads its old records as
  // intended.
  if (field.components == 1) return cbor_f32(v[0]);
  Cbor_Value* items = arena_push_array<Cbor_Value>(arena, (size_t)field.components);
  if (items) {
    for (int64_t j = 0; j < field.components; j++) items[j] = cbor_f32(v[j]);
  }
  return _array_over(items, field.components);
}

Cbor_Value _channel_record(const Keyframe_Channel* channels, int64_t field_index, const Effect_Field& field,
                           Arena* arena) {
  const Keyframe_Channel& first = channels[field.channel];
  // Running out of arena space only leaves the tree incomplete here; _encode reports it at the
  // end.
  Cbor_Value* curves = arena_push_array<Cbor_Value>(arena, (size_t)field.components);
  if (curves) {
    for (int64_t j = 0; j < field.components; j++) {
      const Keyframe_Array& a = channels[field.channel + j].keyframes;
      Cbor_Value* keys = a.count > 0 ? arena_push_array<Cbor_Value>(arena, (size_t)a.count) : nullptr;
      if (keys) {
        for (int64_t i = 0; i < a.count; i++) keys[i] = keyframe_encode_cbor(a.data[i], arena);
      }
      curves[j] = _array_over(keys, a.count);
    }
  }
  Cbor_Entry* e = arena_push_array<Cbor_Entry>(arena, 5);
  if (!e) return _map_over(nullptr, 0);
  e[0] = _entry("field_idx", cbor_u64((uint64_t)field_index));
  // These three settings are stored once per field, taken from its first component, and the reader
  // gives them to the field's other components too.
  e[1] = _entry("enabled", cbor_u64(first.enabled ? 1 : 0));
  e[2] = _entry("coupled", cbor_u64(first.coupled ? 1 : 0));
  e[3] = _entry("smoothing", cbor_f32(first.smoothing));
  e[4] = _entry("curves", _array_over(curves, field.components));
  return _map_over(e, 5);
}

bool _encode(uint8_t flags, const Effect_Variant* params, const Keyframe_Channel* channels,
             std::vector<Cbor_Entry>* entries, Arena* arena) {
  entries->push_back(_entry("flags", cbor_u64(flags)));
  const Effect_Schema* s = effect_schema(params->kind);
  // Without a schema there are no names to write, so the record ends up with its flags and an
  // empty channel list.
  if (s) {
    entries->push_back(_entry("variant_type", _key(s->name)));
    for (int64_t f = 0; f < s->field_count; f++) {
      // The label doubles as the storage key. Renaming one makes older records fall back to the
      // default for that field, because the reader treats a key it cannot find as not stored.
      entries->push_back(_entry(s->fields[f].label, _field_value(params, s->fields[f], arena)));
    }
    for (const Extra_Float& x : _extra_floats) {
      if (x.kind != params->kind) continue;
      float v;
      // Copied bytewise because `bytes` is raw storage and not a float object.
      std::memcpy(&v, &params->bytes[x.offset], sizeof v);
      entries->push_back(_entry(x.key, cbor_f32(v)));
    }
    for (const Extra_Key& x : _extras) {
      if (x.kind != params->kind) continue;
      uint8_t b = params->bytes[x.offset];
      // A flag is stored as 0 or 1 whatever non-zero byte it holds, while an enumeration keeps its
      // number.
      entries->push_back(_entry(x.key, cbor_u64(x.members == 0 ? (b != 0) : b)));
    }
  }
  std::vector<Cbor_Value> records;
  for (int64_t f = 0; s && f < s->field_count; f++) {
    const Effect_Field& field = s->fields[f];
    bool used = false;
    for (int64_t j = 0; j < field.components; j++) {
      const Keyframe_Channel& ch = channels[field.channel + j];
      // Keyframes count even when keyframing is off, so that switching it off does not lose them
      // on the next save.
      used |= ch.enabled || ch.keyframes.count > 0;
    }
    if (used) records.push_back(_channel_record(channels, f, field, arena));
  }
  entries->push_back(_entry("channels", cbor_array(records.data(), (int64_t)records.size(), arena)));
  // One check covers every arena push above. On false the entries already appended may be
  // incomplete, so the caller has to discard them.
  return !arena->out_of_memory;
}

// ------------------------------------------------------------------ reading

struct Reader {
  int64_t repaired = 0;

  // The shared float rule; a float it had to refuse counts as a repair.
  float f32(const Cbor_Value& v) {
    // Written as a negated <= so that NaN, which fails every comparison, is counted along with
    // infinities and values such as 1e39.
    if (!(std::fabs(cbor_value_to_f64(v)) <= (double)FLT_MAX)) repaired++;
    return cbor_value_to_f32(v);
  }

  int64_t time(const Cbor_Value& v) {
    int64_t t = cbor_value_to_i64(v);
    // Clamping keeps the direction of an extreme time. Several times beyond the limit become
    // equal, though, and normalise then merges them into one key.
    if (t > EFFECT_CBOR_TIME_LIMIT || t < -EFFECT_CBOR_TIME_LIMIT) {
      repaired++;
      return t > 0 ? EFFECT_CBOR_TIME_LIMIT : -EFFECT_CBOR_TIME_LIMIT;
    }
    return t;
  }

  float smoothing(const Cbor_Value& v) {
    float s = f32(v);
    // effect_field_evaluate squares this and scales it to nanoseconds in an int64_t: 100000 would
    // give 1e19, beyond the 9.2e18 that fits.
    if (std::fabs(s) > EFFECT_CBOR_SMOOTHING_LIMIT) {
      repaired++;
      return s > 0 ? EFFECT_CBOR_SMOOTHING_LIMIT : -EFFECT_CBOR_SMOOTHING_LIMIT;
    }
    return s;
  }

  Keyframe keyframe(const Cbor_Value& m) {
    Keyframe k = {};
    k.time_ns = time(cbor_map_get(m, "time_ns"));
    k.value = f32(cbor_map_get(m, "value"));
    k.in_dt = time(cbor_map_get(m, "in_dt"));
    k.in_dv = f32(cbor_map_get(m, "in_dv"));
    k.out_dt = time(cbor_map_get(m, "out_dt"));
    k.out_dv = f32(cbor_map_get(m, "out_dv"));
    uint64_t preset = cbor_value_to_u64(cbor_map_get(m, "preset"));
    // The range is checked on the full 64-bit number, before the cast could wrap 256 round to a
    // valid 0.
    if (preset >= KEYFRAME_PRESET_COUNT) {
      repaired++;
      preset = 0;
    }
    k.preset = (Keyframe_Preset)preset;
    k.broken = cbor_value_to_bool(cbor_map_get(m, "broken"));
    return k;
  }

  // Stable order by time with one keyframe per time (the last stored wins,
  // as a later edit at the same time would have replaced the earlier).
  void normalise(Keyframe_Array* a) {
    Keyframe* k = a->data;
    int64_t n = a->count;
    bool sorted = true;
    // The strict comparison makes equal times count as unsorted, so duplicates reach the merge
    // below too.
    for (int64_t i = 1; i < n && sorted; i++) sorted = k[i - 1].time_ns < k[i].time_ns;
    if (sorted) return;
    repaired++;
    std::stable_sort(k, k + n, [](const Keyframe& x, const Keyframe& y) { return x.time_ns < y.time_ns; });
    int64_t w = 0;
    for (int64_t i = 0; i < n; i++) {
      // Skipping a key whose successor has the same time leaves the last one, which is why the
      // sort must be stable. Times 30, 10, 30 sort to 10, 30, 30 and shrink to two keys; repaired
      // rises by 1 for the order and 1 for the dropped key.
      if (i + 1 < n && k[i + 1].time_ns == k[i].time_ns) continue;
      k[w++] = k[i];
    }
    repaired += n - w;
    a->count = w;
  }
};

// Compares position by position, so both arrays must have been normalised. Two empty arrays count
// as equal.
bool _same_times(const Keyframe_Array& a, const Keyframe_Array& b) {
  if (a.count != b.count) return false;
  for (int64_t i = 0; i < a.count; i++) {
    if (a.data[i].time_ns != b.data[i].time_ns) return false;
  }
  return true;
}


// `untouched` has to stay the zero value, because _decode zero-initialises its array of these.
// `infer` stands for a record without a "coupled" key, decided once all curves are in order.
enum class Coupling : uint8_t { untouched, off, on, infer };

Effect_Decode_Result _read_channel(Reader* r, const Cbor_Value& record, const Effect_Field& field,
                                   Keyframe_Channel* channels) {
  Cbor_Value curves = cbor_map_get(record, "curves");
  // Surplus curves are ignored, and components without a curve keep their initial state. A record
  // with no curves changes nothing, not even `enabled`.
  int64_t n = std::min(field.components, cbor_array_count(curves));
  if (n <= 0) return Effect_Decode_Result::ok;
  bool enabled = cbor_value_to_small(cbor_map_get(record, "enabled")) != 0;
  float smoothing = r->smoothing(cbor_map_get(record, "smoothing"));
  const Cbor_Value* curve = cbor_array_items(curves);
  for (int64_t j = 0; j < n; j++) {
    Keyframe_Channel& ch = channels[field.channel + j];
    ch.enabled = enabled;
    ch.smoothing = smoothing;
    int64_t count = cbor_array_count(curve[j]);
    if (count == 0) continue;
    // Tested before the allocation, so the size is bounded by the limit and not by what the record
    // claims.
    if (count > EFFECT_CBOR_MAX_KEYFRAMES) return Effect_Decode_Result::too_many_keyframes;
    auto* data = (Keyframe*)std::malloc(sizeof(Keyframe) * (size_t)count);
    if (!data) return Effect_Decode_Result::out_of_memory;
    const Cbor_Value* items = cbor_array_items(curve[j]);
    for (int64_t i = 0; i < count; i++) data[i] = r->keyframe(items[i]);
    // The channel owns the array from here on, so a failure in a later curve can leave the cleanup
    // to _decode.
    ch.keyframes = {data, count, count};
  }
  return Effect_Decode_Result::ok;
}

Effect_Decode_Result _decode(const Cbor_Value& record, uint8_t* flags, Effect_Variant* params,
                             Keyframe_Channel* channels, int64_t* repaired) {
  int kind = effect_kind_from_text(cbor_value_to_text(cbor_map_get(record, "variant_type")));
  // Kinds count from 1, so 0 means no match. Returning here leaves the outputs untouched.
  if (kind == 0) return Effect_Decode_Result::unknown_kind;
  const Effect_Schema* s = effect_schema(kind);
  Reader r;

  *flags = (uint8_t)cbor_value_to_small(cbor_map_get(record, "flags"));
  *params = s->defaults;
  // Clears the channels that no field uses as well, which effect_channels_in_use needs for its
  // bytewise comparison. Arrays already held would be lost, so the caller must pass channels that
  // own nothing.
  std::memset((void*)channels, 0, sizeof(Keyframe_Channel) * EFFECT_CHANNEL_COUNT);
  // Must come before the stored values are read, as it writes the schema's non-zero defaults into
  // `params` and would overwrite them.
  effect_channels_init(params, channels);

  for (int64_t f = 0; f < s->field_count; f++) {
    const Effect_Field& field = s->fields[f];
    Cbor_Value v = cbor_map_get(record, field.label);
    if (cbor_is_absent(v)) continue;
    // Components that a short array does not supply become 0 and not the default: two items for a
    // three-component field leave the third at 0.
    float x[4] = {0, 0, 0, 0};
    if (field.components == 1) {
      x[0] = r.f32(v);
    } else {
      int64_t n = std::min(field.components, cbor_array_count(v));
      const Cbor_Value* items = cbor_array_items(v);
      for (int64_t j = 0; j < n; j++) x[j] = r.f32(items[j]);
    }
    effect_variant_field_write(params, &field, x);
  }

  for (const Extra_Float& x : _extra_floats) {
    if (x.kind != kind) continue;
    Cbor_Value v = cbor_map_get(record, x.key);
    if (cbor_is_absent(v)) continue;
    float f = r.f32(v);
    std::memcpy(&params->bytes[x.offset], &f, sizeof f);
  }
  for (const Extra_Key& x : _extras) {
    if (x.kind != kind) continue;
    Cbor_Value v = cbor_map_get(record, x.key);
    if (cbor_is_absent(v)) continue;
    uint64_t value = cbor_value_to_small(v);
    uint8_t* member = &params->bytes[x.offset];
    if (x.members == 0) {
      *member = (uint8_t)value != 0;
    } else if (value < x.members) {
      *member = (uint8_t)value;
    } else {
      // an enumeration value this program does not know indexes no table
      *member = s->defaults.bytes[x.offset];
      r.repaired++;
    }
  }

  // Indexed by field, not by channel. It also remembers which fields have had a record, which is
  // how repeated ones are noticed below.
  Coupling coupling[EFFECT_CHANNEL_COUNT] = {};
  Cbor_Value list = cbor_map_get(record, "channels");
  Effect_Decode_Result result = Effect_Decode_Result::ok;
  for (const Cbor_Value& element : cbor_items(list)) {
    if (result != Effect_Decode_Result::ok) break;
    if (element.kind != Cbor_Kind::map) continue;
    uint64_t fi = cbor_value_to_u64(cbor_map_get(element, "field_idx"));
    // Elements that are not maps, or that name a field this kind does not have, are passed over
    // without counting as repairs.
    if (fi >= (uint64_t)s->field_count) continue;
    const Effect_Field& field = s->fields[fi];
    if (coupling[fi] != Coupling::untouched) {
      // The writer gives each field one record; of repeated ones the later
      // replaces the earlier, so what is read is what one record can say.
      r.repaired++;
      for (int64_t j = 0; j < field.components; j++) {
        Keyframe_Channel& ch = channels[field.channel + j];
        keyframe_array_free(&ch.keyframes);
        ch.enabled = false;
        ch.smoothing = 0;
      }
    }
    result = _read_channel(&r, element, field, channels);
    Cbor_Value coupled = cbor_map_get(element, "coupled");
    if (cbor_is_absent(coupled)) coupling[fi] = Coupling::infer;
    else coupling[fi] = cbor_value_to_small(coupled) != 0 ? Coupling::on : Coupling::off;
  }
  // Also frees the arrays from records read before the failing one, so a failed decode leaves no
  // keyframes for the caller to release.
  if (result != Effect_Decode_Result::ok) {
    effect_channels_free(channels);
    return result;
  }

  // Has to come before coupling is inferred, since _same_times needs sorted curves without
  // duplicates.
  for (int64_t c = 0; c < EFFECT_CHANNEL_COUNT; c++) r.normalise(&channels[c].keyframes);
  for (int64_t f = 0; f < s->field_count; f++) {
    if (coupling[f] == Coupling::untouched) continue;
    const Effect_Field& field = s->fields[f];
    const Keyframe_Channel* first = &channels[field.channel];
    bool on = coupling[f] == Coupling::on;
    // Key times decide: curves keyed at 0, 100 and 0, 100 are taken as coupled, while 0, 100 and
    // 0, 50 are not. Colours and single components are never inferred as coupled.
    if (coupling[f] == Coupling::infer) {
      on = field.components >= 2 && field.kind != Effect_Field_Kind::color;
      for (int64_t j = 1; j < field.components && on; j++) {
        on = _same_times(first->keyframes, channels[field.channel + j].keyframes);
      }
    }
    for (int64_t j = 0; j < field.components; j++) channels[field.channel + j].coupled = on;
  }
  // Written only on success; after an error the caller's counter keeps its old value.
  if (repaired) *repaired = r.repaired;
  return Effect_Decode_Result::ok;
}

}  // namespace

// A text with a NUL or longer than any name cannot match.
int effect_kind_from_text(std::string_view name) {
  // The lookup takes a C string and a view need not end in a NUL, hence the copy. Names of up to
  // 63 bytes fit with their terminator.
  char buffer[64];
  if (name.size() >= sizeof buffer || name.find('\0') != std::string_view::npos) return 0;
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!name.empty()) std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = 0;
  // Shifts the lookup's index to the kind numbering, so that -1 becomes the 0 that _decode treats
  // as unknown.
  return effect_type_from_name(buffer) + 1;
}

Cbor_Value keyframe_encode_cbor(const Keyframe& k, Arena* arena) {
  // The count must match the entries filled below and the one passed to _map_over. `selected` is
  // not stored, so keys load unselected.
  Cbor_Entry* e = arena_push_array<Cbor_Entry>(arena, 8);
  if (!e) return _map_over(nullptr, 0);
  e[0] = _entry("time_ns", cbor_i64(k.time_ns));
  e[1] = _entry("value", cbor_f32(k.value));
  e[2] = _entry("in_dt", cbor_i64(k.in_dt));
  e[3] = _entry("in_dv", cbor_f32(k.in_dv));
  e[4] = _entry("out_dt", cbor_i64(k.out_dt));
  e[5] = _entry("out_dv", cbor_f32(k.out_dv));
  e[6] = _entry("preset", cbor_u64((uint64_t)k.preset));
  e[7] = _entry("broken", cbor_bool(k.broken));
  return _map_over(e, 8);
}

bool effect_encode_cbor(const Effect* effect, std::vector<Cbor_Entry>* entries, Arena* arena) {
  return _encode(effect->flags, &effect->params, effect->channels, entries, arena);
}

bool effect_encode_cbor(const Effect_Clone* effect, std::vector<Cbor_Entry>* entries, Arena* arena) {
  return _encode(effect->flags, &effect->params, effect->channels, entries, arena);
}

Effect_Decode_Result effect_decode_cbor(const Cbor_Value& record, Effect* effect, int64_t* repaired) {
  return _decode(record, &effect->flags, &effect->params, effect->channels, repaired);
}

Effect_Decode_Result effect_decode_cbor(const Cbor_Value& record, Effect_Clone* effect, int64_t* repaired) {
  return _decode(record, &effect->flags, &effect->params, effect->channels, repaired);
}

const char* effect_decode_result_text(Effect_Decode_Result r) {
  switch (r) {
    case Effect_Decode_Result::ok: return "ok";
    case Effect_Decode_Result::unknown_kind: return "unknown effect kind";
    case Effect_Decode_Result::too_many_keyframes: return "too many keyframes in a channel";
    case Effect_Decode_Result::out_of_memory: return "out of memory for keyframes";
  }
  // Reached only by a value outside the enumeration. Leaving out a default case lets compilers
  // warn when a new result has no text.
  return "unknown";
}
