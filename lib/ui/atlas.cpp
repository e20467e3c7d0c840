/*
 * Hands out square places in a texture atlas and takes them back after a frame without use. A
 * lookup returns the place of a known key or claims the first free run of slots. The bit array and
 * the three maps change together, so a placed key is in all three maps and its run is marked used.
 * ui_atlas_init comes first, then ui_atlas_begin_frame ahead of each frame's lookups.
 */
#include "lib/ui/atlas.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

// Moves bit i of the low 16 bits to bit 2i, halving the size of the moved groups at each step:
// 0b11 becomes 0b101.
uint32_t _spread(uint32_t v) {
  v &= 0xFFFFu;
  v = (v | (v << 8)) & 0x00FF00FFu;
  v = (v | (v << 4)) & 0x0F0F0F0Fu;
  v = (v | (v << 2)) & 0x33333333u;
  v = (v | (v << 1)) & 0x55555555u;
  return v;
}

// Inverse of _spread: drops the odd bits and closes the gaps, so 0b101 becomes 0b11.
uint32_t _gather(uint32_t v) {
  v &= 0x55555555u;
  v = (v | (v >> 1)) & 0x33333333u;
  v = (v | (v >> 2)) & 0x0F0F0F0Fu;
  v = (v | (v >> 4)) & 0x00FF00FFu;
  v = (v | (v >> 8)) & 0x0000FFFFu;
  return v;
}

// Whether slots [first, first + count) are all free; count is a power of
// two and first a multiple of it, so a run under 64 sits in one word.
bool _run_free(const UI_Atlas* atlas, uint64_t first, uint64_t count) {
  if (count < 64) {
    // Four slots from slot 8 give the mask 0xF00. A count of 64 would shift by the full word
    // width, which is undefined, so larger runs go word by word.
    uint64_t mask = ((1ull << count) - 1) << (first & 63);
    return (atlas->bit_array[first >> 6] & mask) == 0;
  }
  for (uint64_t w = first >> 6; w < (first + count) >> 6; w++) {
    if (atlas->bit_array[w]) return false;
  }
  return true;
}

void _run_set(UI_Atlas* atlas, uint64_t first, uint64_t count, bool used) {
  if (count < 64) {
    uint64_t mask = ((1ull << count) - 1) << (first & 63);
    uint64_t& word = atlas->bit_array[first >> 6];
    word = used ? (word | mask) : (word & ~mask);
    return;
  }
  for (uint64_t w = first >> 6; w < (first + count) >> 6; w++) atlas->bit_array[w] = used ? ~0ull : 0;
}

// Turns a slot number into pixels: with 16-pixel slots, number 6 is x 2, y 1, so the position is
// (32, 16).
UI_Atlas_Place _place(const UI_Atlas* atlas, uint32_t morton, uint32_t side_slots, bool fresh) {
  uint32_t x = 0, y = 0;
  ui_morton_decode(morton, &x, &y);
  UI_Atlas_Place place = {};
  place.placed = true;
  place.fresh = fresh;
  place.position[0] = (int32_t)((int64_t)x * atlas->base_slot_size);
  place.position[1] = (int32_t)((int64_t)y * atlas->base_slot_size);
  place.side = (int32_t)((int64_t)side_slots * atlas->base_slot_size);
  return place;
}

}  // namespace

// Word by word: the painter looks up every glyph of a window every frame,
// and a byte-wise hash of the 64-byte keys was most of that cost.
size_t UI_Atlas_Key_Hash::operator()(const UI_Atlas_Key& key) const {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < sizeof key.bytes; i += 8) {
    uint64_t word;
    memcpy(&word, key.bytes + i, 8);
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    // Multiplying carries bits only upwards; this brings high bits back down, so the low bits of
    // the hash depend on them too.
    h ^= h >> 29;
  }
  return (size_t)h;
}

uint32_t ui_morton_encode(uint32_t x, uint32_t y) { return _spread(x) | (_spread(y) << 1); }

void ui_morton_decode(uint32_t morton, uint32_t* x, uint32_t* y) {
  *x = _gather(morton);
  *y = _gather(morton >> 1);
}

bool ui_atlas_init(UI_Atlas* atlas, int64_t size, int64_t base_slot_size) {
  *atlas = UI_Atlas{};
  if (size <= 0 || base_slot_size <= 0 || !std::has_single_bit((uint64_t)size) ||
      !std::has_single_bit((uint64_t)base_slot_size) || base_slot_size > size) {
    return false;
  }
  int64_t side = size / base_slot_size;
  // 8192 pixels in 32-pixel slots give 256 * 256 = 65536, exactly the limit.
  if (side * side > 65536) return false;
  atlas->size[0] = atlas->size[1] = size;
  atlas->base_slot_size = base_slot_size;
  atlas->slots_per_side = side;
  // Rounded up to whole words, so an atlas of fewer than 64 slots still gets one.
  atlas->bit_array.assign((size_t)((side * side + 63) / 64), 0);
  return true;
}

// A kept element's use is reset rather than its entry dropped: marking it
// again next frame then finds the entry instead of allocating one, for every
// glyph of every window.
void ui_atlas_begin_frame(UI_Atlas* atlas) {
  for (auto it = atlas->morton_map.begin(); it != atlas->morton_map.end();) {
    auto used = atlas->usage_map.find(it->first);
    if (used != atlas->usage_map.end() && used->second) {
      used->second = false;
      ++it;
      continue;
    }
    if (used != atlas->usage_map.end()) atlas->usage_map.erase(used);
    auto side = atlas->side_map.find(it->first);
    uint64_t k = side != atlas->side_map.end() ? side->second : 1;
    // The side must be read before its entry goes, as it tells how many slots to free.
    _run_set(atlas, it->second, k * k, false);
    if (side != atlas->side_map.end()) atlas->side_map.erase(side);
    // Erased last, because the steps above still read the key and first slot through the iterator.
    it = atlas->morton_map.erase(it);
  }
}

UI_Atlas_Place ui_atlas_get_element_or_allocate(UI_Atlas* atlas, const UI_Atlas_Key& key, int64_t width,
                                               int64_t height) {
  auto found = atlas->morton_map.find(key);
  if (found != atlas->morton_map.end()) {
    atlas->usage_map[key] = true;
    return _place(atlas, found->second, atlas->side_map[key], false);
  }
  int64_t extent = width > height ? width : height;
  if (extent <= 0 || extent > atlas->size[0] || atlas->slots_per_side == 0) return {};
  // An extent of 20 with 16-pixel slots rounds up to 32, so k is 2 and the run is 4 slots. An
  // extent of 5 rounds to 8 and divides to 0, hence the minimum of 1.
  uint64_t k = std::bit_ceil((uint64_t)extent) / (uint64_t)atlas->base_slot_size;
  if (k < 1) k = 1;
  uint64_t run = k * k;
  uint64_t slot_count = (uint64_t)(atlas->slots_per_side * atlas->slots_per_side);
  // Stepping by the run length keeps each candidate aligned, which makes the run a square and lets
  // _run_free test it by mask or whole words. When none is free, nothing is evicted and the result
  // is unplaced.
  for (uint64_t first = 0; first + run <= slot_count; first += run) {
    if (!_run_free(atlas, first, run)) continue;
    _run_set(atlas, first, run, true);
    atlas->morton_map[key] = (uint32_t)first;
    atlas->side_map[key] = (uint32_t)k;
    atlas->usage_map[key] = true;
    return _place(atlas, (uint32_t)first, (uint32_t)k, true);
  }
  return {};
}

int64_t ui_atlas_element_count(const UI_Atlas* atlas) { return (int64_t)atlas->morton_map.size(); }

int64_t ui_atlas_used_slots(const UI_Atlas* atlas) {
  int64_t n = 0;
  for (uint64_t word : atlas->bit_array) n += std::popcount(word);
  return n;
}

int64_t ui_atlas_element_extent(int32_t size_fixed_24_8, float offset) {
  // A size of 2561 (just over 10 pixels) gives 11, and an offset of 0.25 adds 1, making 12.
  return ((int64_t)size_fixed_24_8 + 255) / 256 + (int64_t)std::ceil(offset);
}

UI_Atlas_Key ui_atlas_glyph_key(int32_t font_index, int32_t glyph_index, const int32_t size_in_subpixels[2],
                                const float offset_in_subpixels[2]) {
  // Zeroed first, since the hash and comparison also read the bytes past the 24 filled here.
  UI_Atlas_Key key = {};
  uint8_t* at = key.bytes;
  std::memcpy(at, &font_index, 4);
  std::memcpy(at + 4, &glyph_index, 4);
  std::memcpy(at + 8, size_in_subpixels, 8);
  // Offsets are compared by their bits, so 0.0 and -0.0 make different keys.
  std::memcpy(at + 16, offset_in_subpixels, 8);
  return key;
}
