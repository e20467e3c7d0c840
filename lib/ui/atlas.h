#pragma once
// A square texture atlas of keyed elements: the glyph atlas of the UI context
// (2048 x 2048 pixels, 16-pixel base slots) and the painter's effect atlas
// (8192 x 8192, 32-pixel base slots).
//
// The atlas is a grid of base slots numbered in Morton order. An element
// takes a square of k x k slots, k a power of two, which in Morton order is
// a run of k*k slot numbers starting at a multiple of k*k; the first such run
// that is wholly free is taken. An element lives while frames use it: at the
// start of a frame every element the frame before did not use is removed.
//
// Who owns what: the atlas owns its maps and bit array; it knows no texture,
// the painter keeps the pixels at the places the atlas gives out.

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

// Keys are compared and hashed as whole byte blocks; unused bytes stay zero.
constexpr int32_t UI_ATLAS_KEY_BYTES = 64;
struct UI_Atlas_Key {
  uint8_t bytes[UI_ATLAS_KEY_BYTES];
  bool operator==(const UI_Atlas_Key& other) const { return std::memcmp(bytes, other.bytes, sizeof bytes) == 0; }
};
struct UI_Atlas_Key_Hash {
  size_t operator()(const UI_Atlas_Key& key) const;
};

struct UI_Atlas {
  std::vector<uint64_t> bit_array;  // one bit per base slot, in Morton order: 1 used
  std::unordered_map<UI_Atlas_Key, uint32_t, UI_Atlas_Key_Hash> morton_map;  // first slot of each element
  std::unordered_map<UI_Atlas_Key, uint32_t, UI_Atlas_Key_Hash> side_map;    // its side in slots
  std::unordered_map<UI_Atlas_Key, bool, UI_Atlas_Key_Hash> usage_map;       // used in this frame
  int64_t size[2];  // pixels
  int64_t base_slot_size;  // pixels
  int64_t slots_per_side;
};

// Where an element is; `placed` false when it has no place (zero extent, or
// no free run), and then it is not drawn. `fresh` is true in the call that
// gave the place, so the caller fills the pixels.
struct UI_Atlas_Place {
  bool placed;
  bool fresh;
  int32_t position[2];  // pixels
  int32_t side;         // pixels of the square it holds
};

constexpr int64_t UI_GLYPH_ATLAS_SIZE = 2048;
constexpr int64_t UI_GLYPH_ATLAS_BASE_SLOT = 16;
constexpr int64_t UI_EFFECT_ATLAS_SIZE = 8192;
constexpr int64_t UI_EFFECT_ATLAS_BASE_SLOT = 32;

// `size` pixels square in slots of `base_slot_size` (both powers of two, at
// most 65,536 slots: the Morton numbers are 16-bit). False for other sizes.
bool ui_atlas_init(UI_Atlas* atlas, int64_t size, int64_t base_slot_size);
// Removes every element the previous frame did not use; the marks restart.
void ui_atlas_begin_frame(UI_Atlas* atlas);
// The element of `key`, placed now when the atlas has none; marks it used.
UI_Atlas_Place ui_atlas_get_element_or_allocate(UI_Atlas* atlas, const UI_Atlas_Key& key, int64_t width,
                                               int64_t height);
int64_t ui_atlas_element_count(const UI_Atlas* atlas);
int64_t ui_atlas_used_slots(const UI_Atlas* atlas);

// The whole pixels an element covers on one axis: its 24.8 fixed-point size
// rounded up plus its sub-pixel offset rounded up.
int64_t ui_atlas_element_extent(int32_t size_fixed_24_8, float offset);
// A glyph's key: font, glyph, size in sub-pixels (24.8) and offset in
// sub-pixels.
UI_Atlas_Key ui_atlas_glyph_key(int32_t font_index, int32_t glyph_index, const int32_t size_in_subpixels[2],
                                const float offset_in_subpixels[2]);

// Morton numbers of a slot grid: bits of x in the even places, y in the odd.
uint32_t ui_morton_encode(uint32_t x, uint32_t y);
void ui_morton_decode(uint32_t morton, uint32_t* x, uint32_t* y);
