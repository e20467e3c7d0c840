/*
 * Upgrades a decoded project tree in place to schema 12, one version at a time, so each step can
 * rely on the shape the earlier ones left. Records are edited where they stand, while lists that
 * grow, shrink or change order are rebuilt in the caller's arena. A step that fails returns false
 * and ends the upgrade, which leaves the tree partly converted.
 */
#include "src/dynamic/project/migrate.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "src/dynamic/effects/effect_migrate.h"
#include "src/dynamic/timeline/clip.h"

namespace {

constexpr int64_t EFFECT_SLOTS = 32768;
constexpr int64_t CLIP_EFFECTS_MAX = 32;

// Elements of an array member, writable (the tree belongs to the caller's arena).
struct Span {
  Cbor_Value* data;
  int64_t count;
  Cbor_Value* begin() const { return data; }
  Cbor_Value* end() const { return data + count; }
};
// The array value is a copy, but its items pointer leads into the tree, so writing through the
// span edits the project itself.
Span _items(const Cbor_Value& map, std::string_view key) {
  Cbor_Value v = cbor_map_get(map, key);
  return {const_cast<Cbor_Value*>(cbor_array_items(v)), cbor_array_count(v)};
}

std::string_view _variant(const Cbor_Value& record) { return cbor_value_to_text(cbor_map_get(record, "variant_type")); }
uint64_t _handle(const Cbor_Value& record) { return cbor_value_to_u64(cbor_map_get(record, "handle")); }

// Failure shows only in the arena's flag. A span taken before the call still refers to the old
// elements, so the list must be fetched again afterwards.
bool _set_array(Cbor_Value* map, std::string_view key, const std::vector<Cbor_Value>& values, Arena* arena) {
  cbor_map_set(map, key, cbor_array(values.data(), (int64_t)values.size(), arena), arena);
  return !arena->out_of_memory;
}

// Only effects named by at least one clip that is not text get the anchor change, so the handles
// are gathered before the records are visited.
bool _from_schema_1(Cbor_Value* root, Arena* arena) {
  std::unordered_set<uint64_t> handles;
  for (Cbor_Value& clip : _items(*root, "clips")) {
    if (cbor_value_to_u64(cbor_map_get(clip, "type")) == (uint64_t)Clip_Type::text) continue;
    for (Cbor_Value& h : _items(clip, "effects")) handles.insert(cbor_value_to_u64(h));
  }
  for (Cbor_Value& effect : _items(*root, "effects")) {
    if (handles.count(_handle(effect)) && !effect_record_migrate_transform_anchor(&effect, arena)) return false;
  }
  return true;
}

bool _from_schema_3(Cbor_Value* root, Arena* arena) {
  for (Cbor_Value& effect : _items(*root, "effects")) {
    if (!effect_record_migrate_transform_channels(&effect, arena)) return false;
  }
  return true;
}

// Keyframes are converted for all effects first; then each text clip passes its style to the
// effects it names. The stored pointers stay valid because this step never replaces the root's
// effects array.
bool _from_schema_6(Cbor_Value* root, Arena* arena) {
  std::unordered_map<uint64_t, Cbor_Value*> by_handle;
  for (Cbor_Value& effect : _items(*root, "effects")) {
    if (!effect_record_migrate_keyframes(&effect, arena)) return false;
    by_handle.emplace(_handle(effect), &effect);
  }
  for (Cbor_Value& clip : _items(*root, "clips")) {
    if (cbor_value_to_u64(cbor_map_get(clip, "type")) != (uint64_t)Clip_Type::text) continue;
    for (Cbor_Value& h : _items(clip, "effects")) {
      auto it = by_handle.find(cbor_value_to_u64(h));
      // A handle without a record is skipped and does not fail the upgrade.
      if (it != by_handle.end() && !effect_record_migrate_text_style(it->second, clip, arena)) return false;
    }
  }
  return true;
}

bool _from_schema_7(Cbor_Value* root, Arena* arena) {
  for (Cbor_Value& effect : _items(*root, "effects")) {
    if (!effect_record_migrate_box_size(&effect, arena)) return false;
  }
  return true;
}

// Bare hashes become maps: 77 turns into hash 77 with bin 0.
bool _from_schema_10(Cbor_Value* root, Arena* arena) {
  std::vector<Cbor_Value> list;
  for (Cbor_Value& h : _items(*root, "active_media")) {
    Cbor_Entry e[2] = {cbor_entry("hash", cbor_u64(cbor_value_to_u64(h)), arena), cbor_entry("bin", cbor_u64(0), arena)};
    list.push_back(cbor_map(e, 2, arena));
  }
  return _set_array(root, "active_media", list, arena);
}

// The phases depend on their order. Removing Blur first frees its slots for split effects, and
// splitting must be finished before clip lists are expanded and ranked, since both use its
// results.
bool _from_schema_11(Cbor_Value* root, Arena* arena) {
  // The Blur effect is gone: its records and the clips' handles of them.
  std::unordered_set<uint64_t> blurred;
  {
    std::vector<Cbor_Value> kept;
    bool any = false;
    for (Cbor_Value& effect : _items(*root, "effects")) {
      if (_variant(effect) == "Blur") {
        blurred.insert(_handle(effect));
        any = true;
      } else {
        kept.push_back(effect);
      }
    }
    if (any) {
      if (!_set_array(root, "effects", kept, arena)) return false;
      for (Cbor_Value& clip : _items(*root, "clips")) {
        std::vector<Cbor_Value> handles;
        for (Cbor_Value& h : _items(clip, "effects")) {
          if (!blurred.count(cbor_value_to_u64(h))) handles.push_back(h);
        }
        // A shorter list means that a handle was dropped; other clips keep their array.
        if (cbor_array_count(cbor_map_get(clip, "effects")) != (int64_t)handles.size() &&
            !_set_array(&clip, "effects", handles, arena)) {
          return false;
        }
      }
    }
  }
  // The containers of effects: the root, old clipboard payloads and their clips.
  std::vector<Cbor_Value*> payloads;
  for (Cbor_Value& payload : _items(*root, "clipboard_buffers")) {
    // The pointers into the clipboard list stay usable to the end of the step, as that list is
    // never rebuilt here.
    if (payload.kind == Cbor_Kind::map && cbor_value_to_u64(cbor_map_get(payload, "schema_version")) == 4) {
      payloads.push_back(&payload);
    }
  }
  // Clipboard keyframes of a combined kind are remapped to the kinds it splits into.
  for (Cbor_Value* payload : payloads) {
    for (Cbor_Value& k : _items(*payload, "keyframes")) {
      if (!effect_keyframe_record_remap_legacy(&k, arena)) return false;
    }
  }
  // The effect slots in use, for the handles that split effects need.
  std::vector<uint8_t> used((size_t)EFFECT_SLOTS);
  for (Cbor_Value& effect : _items(*root, "effects")) {
    // The low 32 bits of a handle are its slot index, so 0x200000005 occupies slot 5. Indices past
    // the table are ignored.
    uint64_t index = (uint32_t)_handle(effect);
    if (index < (uint64_t)EFFECT_SLOTS) used[index] = 1;
  }
  // The search starts at 1, so slot 0 is never given out; index 0 also counts as no usable handle
  // when a record is split.
  int64_t cursor = 1;
  // Records of a combined kind are split into one record per kind.
  std::unordered_map<uint64_t, std::vector<uint64_t>> split_handles;
  // Root records carry handles that clips refer to, so their parts need handles too. Clipboard
  // containers hold the effect records directly and need none.
  auto split = [&](Cbor_Value* container, bool is_root) {
    Span effects = _items(*container, "effects");
    std::vector<Cbor_Value> out;
    bool changed = false;
    for (Cbor_Value& effect : effects) {
      Cbor_Value parts[EFFECT_SPLIT_MAX];
      bool ok = true;
      int64_t n = effect_record_split_legacy(effect, parts, arena, &ok);
      if (!ok) return false;
      // Zero parts means that the record is not of a combined kind and is kept as it is.
      if (n == 0) {
        out.push_back(effect);
        continue;
      }
      changed = true;
      if (is_root) {
        uint64_t old = _handle(effect);
        std::vector<uint64_t>& handles = split_handles[old];
        for (int64_t i = 0; i < n; i++) {
          uint64_t h = 0;
          // The first part keeps the old handle and the others take free slots. If handle 7 splits
          // into three and slots 1 to 8 are in use, the parts get 7, 9 and 10.
          if (i == 0 && (uint32_t)old != 0) {
            h = old;
          } else {
            while (cursor < EFFECT_SLOTS && used[(size_t)cursor]) cursor++;
            // Running out of slots fails the upgrade, so no part is left without a handle.
            if (cursor >= EFFECT_SLOTS) return false;
            used[(size_t)cursor] = 1;
            h = (uint64_t)cursor;
          }
          // the handle comes first, as in every effect record of the file
          std::vector<Cbor_Entry> entries{cbor_entry("handle", cbor_u64(h), arena)};
          for (int64_t k = 0; k < parts[i].map.count; k++) entries.push_back(parts[i].map.entries[k]);
          parts[i] = cbor_map(entries.data(), (int64_t)entries.size(), arena);
          handles.push_back(h);
        }
      }
      for (int64_t i = 0; i < n; i++) out.push_back(parts[i]);
    }
    // The limit covers clipboard payloads and their clips; the root list is exempt because it
    // holds the effects of the whole project.
    if (!is_root && (int64_t)out.size() > CLIP_EFFECTS_MAX) return false;
    if (changed && !_set_array(container, "effects", out, arena)) return false;
    return true;
  };
  if (!split(root, true)) return false;
  for (Cbor_Value* payload : payloads) {
    if (!split(payload, false)) return false;
    for (Cbor_Value& clip : _items(*payload, "clips")) {
      if (!split(&clip, false)) return false;
    }
  }
  // Clip lists: split handles replaced, then sorted by the effect order.
  std::unordered_map<uint64_t, int> rank;
  // Ranks are read from the root list after splitting, so the new handles have one as well.
  for (Cbor_Value& effect : _items(*root, "effects")) rank.emplace(_handle(effect), effect_order_rank(_variant(effect)));
  for (Cbor_Value& clip : _items(*root, "clips")) {
    // Without this check, a clip with no effects array would be given one.
    if (cbor_map_get(clip, "effects").kind != Cbor_Kind::array) continue;
    std::vector<Cbor_Value> handles;
    for (Cbor_Value& h : _items(clip, "effects")) {
      auto it = split_handles.find(cbor_value_to_u64(h));
      if (it == split_handles.end()) {
        handles.push_back(h);
      } else {
        // The parts take the place of the old handle: 3, 7, 5 becomes 3, 7, 9, 10, 5 before
        // sorting.
        for (uint64_t n : it->second) handles.push_back(cbor_u64(n));
      }
    }
    if ((int64_t)handles.size() > CLIP_EFFECTS_MAX) return false;
    auto rank_of = [&](const Cbor_Value& h) {
      auto it = rank.find(cbor_value_to_u64(h));
      // A handle without a record stays in the list and sorts with the fixed rank 27.
      return it == rank.end() ? 27 : it->second;
    };
    // Stability matters: effects of equal rank keep the order they had in the clip.
    std::stable_sort(handles.begin(), handles.end(),
                     [&](const Cbor_Value& a, const Cbor_Value& b) { return rank_of(a) < rank_of(b); });
    if (!_set_array(&clip, "effects", handles, arena)) return false;
  }
  for (Cbor_Value* payload : payloads) {
    for (Cbor_Value& clip : _items(*payload, "clips")) {
      if (cbor_map_get(clip, "effects").kind != Cbor_Kind::array) continue;
      Span effects = _items(clip, "effects");
      // Clipboard clips contain whole records, so the rank comes straight from each record's
      // variant.
      std::vector<Cbor_Value> sorted(effects.begin(), effects.end());
      std::stable_sort(sorted.begin(), sorted.end(), [](const Cbor_Value& a, const Cbor_Value& b) {
        return effect_order_rank(_variant(a)) < effect_order_rank(_variant(b));
      });
      if (!_set_array(&clip, "effects", sorted, arena)) return false;
    }
    // the payload now has the clipboard's newer schema
    cbor_map_set(payload, "schema_version", cbor_u64(5), arena);
  }
  // The schema update above reports nothing itself, so an arena that ran out there is noticed
  // here.
  return !arena->out_of_memory;
}

}  // namespace

// A tree at schema 12 or later is accepted before its kind is even checked. After false the caller
// must discard the tree, since earlier steps have already changed it.
bool project_migrate(Cbor_Value* root, uint64_t schema_version, Arena* arena) {
  if (schema_version >= 12) return true;
  if (root->kind != Cbor_Kind::map) return false;
  // Starting from 6, the steps for 6, 7, 10 and 11 run; 8 and 9 pass through the default case
  // unchanged.
  for (uint64_t from = schema_version; from < 12; from++) {
    bool ok = true;
    switch (from) {
      case 1: ok = _from_schema_1(root, arena); break;
      case 3: ok = _from_schema_3(root, arena); break;
      case 6: ok = _from_schema_6(root, arena); break;
      case 7: ok = _from_schema_7(root, arena); break;
      case 10: ok = _from_schema_10(root, arena); break;
      case 11: ok = _from_schema_11(root, arena); break;
      default: break;
    }
    if (!ok) return false;
  }
  return true;
}
