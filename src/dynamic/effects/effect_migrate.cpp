/*
 * Upgrades effect records from older saved projects, held as CBOR maps, to the present kinds, keys
 * and field numbers. Each step leaves records of other kinds alone, allocates from the caller's
 * arena and reports failure only when that arena runs out. Order matters, because steps rely on
 * the numbering and keys of their time: the anchor step precedes the channel shift, the shift
 * precedes the keyframe conversion, and the text style step writes the box keys that the box size
 * step merges. Combined legacy kinds are split through one table, which also renumbers single
 * keyframe records.
 */
#include "src/dynamic/effects/effect_migrate.h"

#include <algorithm>
#include <vector>

#include "src/dynamic/effects/effect_cbor.h"
#include "src/dynamic/effects/effect_kinds.h"
#include "src/dynamic/effects/keyframe.h"

namespace {

std::string_view _variant_type(const Cbor_Value& record) {
  return cbor_value_to_text(cbor_map_get(record, "variant_type"));
}

// Covers the unsigned widths and simple values; any other kind, floats and text included, does not
// count as a field index.
bool _is_integer(const Cbor_Value& v) {
  switch (v.kind) {
    case Cbor_Kind::u8: case Cbor_Kind::u16: case Cbor_Kind::u32: case Cbor_Kind::u64:
    case Cbor_Kind::simple:
      return true;
    default:
      return false;
  }
}

float _float(const Cbor_Value& v) { return (float)cbor_value_to_f64(v); }

Cbor_Value _floats(const float* v, int64_t n, Arena* arena) {
  // Room for four values, so n must not exceed 4.
  Cbor_Value items[4];
  for (int64_t i = 0; i < n; i++) items[i] = cbor_f32(v[i]);
  return cbor_array(items, n, arena);
}

uint64_t _field_idx(const Cbor_Value& channel) { return cbor_value_to_u64(cbor_map_get(channel, "field_idx")); }

// Rebuilds `channels` from what `keep` returns for each element (false
// drops it); does nothing when the record holds no array there.
template <typename Keep>
void _rebuild_channels(Cbor_Value* record, Arena* arena, Keep keep) {
  Cbor_Value channels = cbor_map_get(*record, "channels");
  if (channels.kind != Cbor_Kind::array) return;
  std::vector<Cbor_Value> kept;
  for (int64_t i = 0; i < channels.array.count; i++) {
    // keep works on this local copy, and what it changes there is what goes into the new array.
    Cbor_Value c = channels.array.items[i];
    if (keep(&c)) kept.push_back(c);
  }
  cbor_map_set(record, "channels", cbor_array(kept.data(), (int64_t)kept.size(), arena), arena);
}

// ------------------------------------------------------------ keyframes to curves

struct Old_Key {
  int64_t time;
  uint64_t interp;
  float value[4];
};

// A scalar value lands in component 0. An array fills up to four components; further elements are
// ignored and missing ones stay 0.
Old_Key _old_key(const Cbor_Value& element) {
  Old_Key k = {};
  k.time = cbor_value_to_i64(cbor_map_get(element, "time_ns"));
  k.interp = cbor_value_to_u64(cbor_map_get(element, "interp"));
  Cbor_Value v = cbor_map_get(element, "value");
  if (v.kind == Cbor_Kind::array) {
    for (int64_t j = 0; j < std::min<int64_t>(4, v.array.count); j++) k.value[j] = _float(v.array.items[j]);
  } else {
    k.value[0] = _float(v);
  }
  return k;
}

// Thirds of a time difference that may span the whole 64-bit range.
int64_t _third(int64_t from, int64_t to) { return (int64_t)(((__int128)to - (__int128)from) / 3); }

// Builds the curve of one component from the shared key list. The old interp of a key shapes the
// segment that leaves it, so one segment may set the out handle of its first key and the in handle
// of the next. An empty list gives an empty curve.
Cbor_Value _curve(const std::vector<Old_Key>& old, int64_t component, bool color, Arena* arena) {
  int64_t n = (int64_t)old.size();
  std::vector<Keyframe> keys((size_t)n);
  for (int64_t i = 0; i < n; i++) {
    Keyframe& k = keys[(size_t)i];
    k = {};
    k.time_ns = old[(size_t)i].time;
    k.value = old[(size_t)i].value[component];
    k.preset = old[(size_t)i].interp == 0 ? Keyframe_Preset::hold : Keyframe_Preset::linear;
  }
  for (int64_t i = 0; i + 1 < n; i++) {
    Keyframe& a = keys[(size_t)i];
    Keyframe& b = keys[(size_t)i + 1];
    int64_t dt3 = _third(a.time_ns, b.time_ns);
    // Colour handles use a unit change in place of the component's own difference, so all
    // components of a colour get identical handles.
    float dv = color ? 1.0f : b.value - a.value;
    // With keys at 0 and 900 ns and values 0 and 3, dt3 is 300 and dv is 3. Code 2 gives flat
    // handles at +300 and -300, code 3 also sets b.in_dv to -2, and code 4 sets a.out_dv to 2
    // instead. Other codes add no handles.
    switch (old[(size_t)i].interp) {
      case 2:
        a.out_dt = dt3;
        b.in_dt = -dt3;
        break;
      case 3:
        a.out_dt = dt3;
        b.in_dt = -dt3;
        b.in_dv = -2 * dv / 3;
        break;
      case 4:
        a.out_dt = dt3;
        a.out_dv = 2 * dv / 3;
        b.in_dt = -dt3;
        break;
      default: break;
    }
  }
  std::vector<Cbor_Value> records((size_t)n);
  for (int64_t i = 0; i < n; i++) {
    Keyframe& k = keys[(size_t)i];
    // A hold key stays hold even if the segment before it gave it an in handle.
    if (k.preset != Keyframe_Preset::hold) {
      // Can be false for codes 2 to 4 too: keys less than 3 ns apart have a dt3 of 0.
      bool handles = k.in_dt != 0 || k.in_dv != 0 || k.out_dt != 0 || k.out_dv != 0;
      uint64_t interp = old[(size_t)i].interp;
      if (handles) k.preset = Keyframe_Preset::custom;
      else if (i == n - 1 && (interp == 2 || interp == 3)) k.preset = Keyframe_Preset::ease_out;
      else k.preset = Keyframe_Preset::linear;
    }
    records[(size_t)i] = keyframe_encode_cbor(k, arena);
  }
  return cbor_array(records.data(), n, arena);
}

// Field count and per-field shape of a kind for the keyframe step, legacy
// combined kinds included (single-float fields).
struct Field_Shape {
  // -1 marks an unknown kind, whose record is then left untouched.
  int64_t count;
  // Null for the combined kinds, whose fields are then treated as single floats that are not
  // colours.
  const Effect_Schema* schema;
};

Field_Shape _shape(std::string_view name) {
  if (name == "Hue & Saturation") return {3, nullptr};
  if (name == "Brightness & Contrast") return {5, nullptr};
  const Effect_Schema* s = effect_schema(effect_kind_from_text(name));
  if (!s) return {-1, nullptr};
  return {s->field_count, s};
}

// ------------------------------------------------------------ split table

struct Split_Row {
  const char* old_kind;
  const char* new_kind;
  // Old field numbers; the position in this array is the new field_idx. For Contrast, {1, 2} turns
  // old 1 into 0 and old 2 into 1.
  int64_t indices[2];
  // Needed because unused indices are 0, which is also a real field number: without it the
  // Exposure row {4} would claim field 0 too.
  int64_t count;
};

// Each old field number appears in exactly one row of its old kind, so no channel is duplicated or
// lost in a split. Row order is also the order of the resulting records.
const Split_Row _split[] = {
    {"Brightness & Contrast", "Exposure", {4}, 1},
    {"Brightness & Contrast", "Contrast", {1, 2}, 2},
    {"Brightness & Contrast", "Brightness", {0}, 1},
    {"Brightness & Contrast", "Gamma", {3}, 1},
    {"Hue & Saturation", "Hue", {0}, 1},
    {"Hue & Saturation", "Saturation", {1}, 1},
    {"Hue & Saturation", "Vibrance", {2}, 1},
};

// Position of `index` in the row, -1 when the row does not take it.
int64_t _position(const Split_Row& row, uint64_t index) {
  for (int64_t p = 0; p < row.count; p++) {
    if ((uint64_t)row.indices[p] == index) return p;
  }
  return -1;
}

const char* _order[] = {
    "Color Clip Intrinsics", "Color Space", "Transform", "Chromatic Aberration", "Sharpen", "Chroma Key",
    "White Balance", "Exposure", "Hue", "Saturation", "Vibrance", "Contrast", "Brightness", "Gamma",
    "Levels", "Black & White", "Sepia", "Posterize", "Threshold", "Invert", "Vignette", "Rounded Corners",
    "Crop", "Text Reveal", "Text Intrinsics", "Tone Mapping", "Intrinsics",
};

}  // namespace

// Sets the anchor to the centre, 50 and 50, and drops its animation. Index 2 is the anchor only in
// the numbering before the shift by 2; afterwards it is the position.
bool effect_record_migrate_transform_anchor(Cbor_Value* record, Arena* arena) {
  if (_variant_type(*record) != "Transform") return true;
  const float anchor[2] = {50, 50};
  cbor_map_set(record, "Anchor %", _floats(anchor, 2, arena), arena);
  _rebuild_channels(record, arena, [](Cbor_Value* c) { return c->kind != Cbor_Kind::map || _field_idx(*c) != 2; });
  return !arena->out_of_memory;
}

// Makes room for the two zoom fields in front: position moves from 0 to 2, rotation from 4 to 6.
// Running it twice would shift again, so it must be applied once per record.
bool effect_record_migrate_transform_channels(Cbor_Value* record, Arena* arena) {
  if (_variant_type(*record) != "Transform") return true;
  _rebuild_channels(record, arena, [arena](Cbor_Value* c) {
    if (c->kind != Cbor_Kind::map) return true;
    uint64_t f = _field_idx(*c);
    // The old layout had five fields, so higher numbers match nothing and are dropped.
    if (f >= 5) return false;
    cbor_map_set(c, "field_idx", cbor_u64(f + 2), arena);
    return true;
  });
  return !arena->out_of_memory;
}

// Replaces each channel's "keyframes" list, whose keys carry all components, with "curves", one
// list per component. Fields are looked up by current index, so earlier renumbering has to be done
// by now.
bool effect_record_migrate_keyframes(Cbor_Value* record, Arena* arena) {
  Field_Shape shape = _shape(_variant_type(*record));
  if (shape.count < 0) return true;
  Cbor_Value channels = cbor_map_get(*record, "channels");
  if (channels.kind != Cbor_Kind::array) return true;
  for (int64_t i = 0; i < channels.array.count; i++) {
    // The array is not written back afterwards, so the edits rely on items pointing at the
    // record's own elements.
    Cbor_Value* c = &channels.array.items[i];
    if (c->kind != Cbor_Kind::map) continue;
    uint64_t f = _field_idx(*c);
    // A channel with an unknown field number is skipped and keeps its old keyframes.
    if (f >= (uint64_t)shape.count) continue;
    int64_t components = 1;
    bool color = false;
    if (shape.schema) {
      components = shape.schema->fields[f].components;
      color = shape.schema->fields[f].kind == Effect_Field_Kind::color;
    }
    Cbor_Value list = cbor_map_get(*c, "keyframes");
    std::vector<Old_Key> old;
    for (int64_t k = 0; k < cbor_array_count(list); k++) old.push_back(_old_key(cbor_array_items(list)[k]));
    Cbor_Value curves[4];
    for (int64_t j = 0; j < components; j++) curves[j] = _curve(old, j, color, arena);
    cbor_map_set(c, "curves", cbor_array(curves, components, arena), arena);
    cbor_map_remove(c, "keyframes");
  }
  return !arena->out_of_memory;
}

// Moves the text style from the clip into its effect record, overwriting values already there.
// Width and height are still separate keys at this stage.
bool effect_record_migrate_text_style(Cbor_Value* record, const Cbor_Value& clip, Arena* arena) {
  if (_variant_type(*record) != "Text Intrinsics") return true;
  // Only a missing key gets the fallback; a stored 0 is kept, which matters for line spacing with
  // its fallback of 1.
  auto floating = [&](const char* key, float absent) {
    Cbor_Value v = cbor_map_get(clip, key);
    return cbor_is_absent(v) ? absent : _float(v);
  };
  uint64_t rgba = cbor_value_to_u64(cbor_map_get(clip, "text_color"));
  float color[4];
  // Red is in the top byte and alpha in the lowest: 0xFF8000FF becomes 1, about 0.502, 0 and 1.
  for (int i = 0; i < 4; i++) color[i] = (float)((rgba >> (24 - 8 * i)) & 0xff) / 255.0f;
  cbor_map_set(record, "Size", cbor_f32(floating("text_pixel_size", 0)), arena);
  cbor_map_set(record, "Color", _floats(color, 4, arena), arena);
  cbor_map_set(record, "Box Width", cbor_f32(floating("text_box_width", 0)), arena);
  cbor_map_set(record, "Box Height", cbor_f32(floating("text_box_height", 0)), arena);
  cbor_map_set(record, "Line Spacing", cbor_f32(floating("text_line_spacing", 1)), arena);
  cbor_map_set(record, "Word Spacing", cbor_f32(floating("text_word_spacing", 0)), arena);
  cbor_map_set(record, "Character Spacing", cbor_f32(floating("text_character_spacing", 0)), arena);
  return !arena->out_of_memory;
}

// Joins width and height into one two-component field, both as stored values and as animation. Old
// channels 2 and 3 become a single channel 2.
bool effect_record_migrate_box_size(Cbor_Value* record, Arena* arena) {
  if (_variant_type(*record) != "Text Intrinsics") return true;
  const float size[2] = {_float(cbor_map_get(*record, "Box Width")), _float(cbor_map_get(*record, "Box Height"))};
  cbor_map_set(record, "Box Size", _floats(size, 2, arena), arena);
  cbor_map_remove(record, "Box Width");
  cbor_map_remove(record, "Box Height");

  Cbor_Value parts[2];  // the old width and height channels, absent when none
  parts[0].kind = parts[1].kind = Cbor_Kind::absent;
  bool taken = false;
  _rebuild_channels(record, arena, [&](Cbor_Value* c) {
    Cbor_Value f = cbor_map_get(*c, "field_idx");
    if (c->kind != Cbor_Kind::map || !_is_integer(f)) return true;
    uint64_t i = cbor_value_to_u64(f);
    if (i == 2 || i == 3) {
      // If several channels share the index, the last one replaces the earlier ones.
      parts[i - 2] = *c;
      taken = true;
      return false;
    }
    // Two fields became one, so those behind them move down by one: line spacing goes from 4 to 3.
    if (i >= 4) cbor_map_set(c, "field_idx", cbor_u64(i - 1), arena);
    return true;
  });
  // Without a width or height channel there is nothing to merge, and the renumbered channels are
  // already stored.
  if (!taken) return !arena->out_of_memory;

  uint64_t enabled = 0;
  float smoothing = 0;
  Cbor_Value curves[2];
  for (int p = 0; p < 2; p++) {
    // The merged channel is enabled if either half was, and takes the larger smoothing of the two.
    enabled = std::max(enabled, cbor_value_to_u64(cbor_map_get(parts[p], "enabled")));
    smoothing = std::max(smoothing, _float(cbor_map_get(parts[p], "smoothing")));
    Cbor_Value list = cbor_map_get(parts[p], "curves");
    // Each half had one component, so only its first curve counts. A missing half gets an empty
    // curve, which keeps width at position 0 and height at 1.
    curves[p] = cbor_array_count(list) > 0 && cbor_array_items(list)[0].kind == Cbor_Kind::array
                    ? cbor_array_items(list)[0]
                    : cbor_array(nullptr, 0, arena);
  }
  Cbor_Entry merged[4] = {
      cbor_entry("field_idx", cbor_u64(2), arena),
      cbor_entry("enabled", cbor_u64(enabled), arena),
      cbor_entry("smoothing", cbor_f32(smoothing), arena),
      cbor_entry("curves", cbor_array(curves, 2, arena), arena),
  };
  // Fetched again because the rebuild replaced the array. A taken part proves that it is an array.
  Cbor_Value channels = cbor_map_get(*record, "channels");
  std::vector<Cbor_Value> list(channels.array.items, channels.array.items + channels.array.count);
  list.push_back(cbor_map(merged, 4, arena));
  cbor_map_set(record, "channels", cbor_array(list.data(), (int64_t)list.size(), arena), arena);
  return !arena->out_of_memory;
}

// Writes one new record per matching table row and returns how many, at most four; 0 means the
// kind is not a combined one. The result is usable only if ok is true.
int64_t effect_record_split_legacy(const Cbor_Value& record, Cbor_Value out[EFFECT_SPLIT_MAX], Arena* arena,
                                   bool* ok) {
  *ok = true;
  std::string_view old_kind = _variant_type(record);
  Cbor_Value flags = cbor_map_get(record, "flags");
  Cbor_Value channels = cbor_map_get(record, "channels");
  int64_t made = 0;
  for (const Split_Row& row : _split) {
    if (old_kind != row.old_kind) continue;
    std::vector<Cbor_Entry> entries;
    entries.push_back(cbor_entry("variant_type", cbor_string(row.new_kind, arena), arena));
    if (!cbor_is_absent(flags)) entries.push_back(cbor_entry("flags", flags, arena));
    // Each new_kind in the table must name a current kind, because its field labels decide which
    // values are carried over.
    const Effect_Schema* s = effect_schema(effect_kind_from_text(row.new_kind));
    for (int64_t f = 0; f < s->field_count; f++) {
      Cbor_Value v = cbor_map_get(record, s->fields[f].label);
      if (!cbor_is_absent(v)) entries.push_back(cbor_entry(s->fields[f].label, v, arena));
    }
    // contrast_type has no field row, so the label loop above does not reach it.
    if (std::string_view(row.new_kind) == "Contrast") {
      Cbor_Value v = cbor_map_get(record, "contrast_type");
      if (!cbor_is_absent(v)) entries.push_back(cbor_entry("contrast_type", v, arena));
    }
    std::vector<Cbor_Value> copies;
    for (int64_t i = 0; i < cbor_array_count(channels); i++) {
      const Cbor_Value& c = cbor_array_items(channels)[i];
      if (c.kind != Cbor_Kind::map) continue;
      int64_t p = _position(row, _field_idx(c));
      if (p < 0) continue;
      // Renumbering is done on a new map, as the source record is const and its channels are still
      // read for the following rows.
      Cbor_Value copy = cbor_map(c.map.entries, c.map.count, arena);
      cbor_map_set(&copy, "field_idx", cbor_u64((uint64_t)p), arena);
      copies.push_back(copy);
    }
    entries.push_back(cbor_entry("channels", cbor_array(copies.data(), (int64_t)copies.size(), arena), arena));
    out[made++] = cbor_map(entries.data(), (int64_t)entries.size(), arena);
  }
  *ok = !arena->out_of_memory;
  return made;
}

// Does for a single keyframe record what the split does for channels: field 2 of "Brightness &
// Contrast" becomes field 1 of "Contrast". Other kinds and unlisted field numbers stay as they
// are.
bool effect_keyframe_record_remap_legacy(Cbor_Value* record, Arena* arena) {
  std::string_view old_kind = _variant_type(*record);
  uint64_t f = _field_idx(*record);
  for (const Split_Row& row : _split) {
    if (old_kind != row.old_kind) continue;
    int64_t p = _position(row, f);
    if (p < 0) continue;
    cbor_map_set(record, "variant_type", cbor_string(row.new_kind, arena), arena);
    cbor_map_set(record, "field_idx", cbor_u64((uint64_t)p), arena);
    break;
  }
  return !arena->out_of_memory;
}

// Gives the position in _order, so "Transform" is 2. Names not listed, the combined legacy kinds
// among them, get 27 and sort behind all known ones.
int effect_order_rank(std::string_view variant_type) {
  for (int i = 0; i < (int)(sizeof _order / sizeof _order[0]); i++) {
    if (variant_type == _order[i]) return i;
  }
  return 27;
}
