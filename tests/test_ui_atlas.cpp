// The texture atlas: first fit of aligned power-of-two squares in Morton
// order, elements kept while frames use them and removed at the start of the
// frame after one that did not, and the draw command records' sizes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/ui/atlas.h"
#include "lib/ui/commands.h"

namespace {

UI_Atlas_Key key_of(const std::string& name) {
  UI_Atlas_Key key = {};
  std::memcpy(key.bytes, name.data(), std::min(name.size(), sizeof key.bytes));
  return key;
}

TEST(UI_Atlas, MortonNumbersInterleaveXAndY) {
  struct Case {
    uint32_t x, y, morton;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 2}, {1, 1, 3}, {2, 0, 4}, {3, 3, 15}, {255, 255, 65535}, {4, 2, 24}};
  for (const Case& c : cases) {
    EXPECT_EQ(ui_morton_encode(c.x, c.y), c.morton) << c.x << "," << c.y;
    uint32_t x = 0, y = 0;
    ui_morton_decode(c.morton, &x, &y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

TEST(UI_Atlas, SizesOfTheGlyphAndEffectAtlases) {
  UI_Atlas glyphs, effects, bad;
  ASSERT_TRUE(ui_atlas_init(&glyphs, UI_GLYPH_ATLAS_SIZE, UI_GLYPH_ATLAS_BASE_SLOT));
  EXPECT_EQ(glyphs.slots_per_side * glyphs.slots_per_side, 16384);
  ASSERT_TRUE(ui_atlas_init(&effects, UI_EFFECT_ATLAS_SIZE, UI_EFFECT_ATLAS_BASE_SLOT));
  EXPECT_EQ(effects.bit_array.size(), 1024u);
  EXPECT_FALSE(ui_atlas_init(&bad, 8192, 16)) << "more slots than 16-bit Morton numbers reach";
  EXPECT_FALSE(ui_atlas_init(&bad, 1000, 16));
  EXPECT_FALSE(ui_atlas_init(&bad, 64, 24));
  // One element as large as the atlas takes all of it.
  UI_Atlas_Place whole = ui_atlas_get_element_or_allocate(&glyphs, key_of("whole"), 2048, 3);
  EXPECT_TRUE(whole.placed);
  EXPECT_EQ(whole.side, 2048);
  EXPECT_EQ(ui_atlas_used_slots(&glyphs), 16384);
  EXPECT_FALSE(ui_atlas_get_element_or_allocate(&glyphs, key_of("more"), 1, 1).placed);
  EXPECT_FALSE(ui_atlas_get_element_or_allocate(&effects, key_of("too big"), 8193, 1).placed);
}

TEST(UI_Atlas, ElementsTakeTheFirstFreeAlignedSquare) {
  // 64 x 64 pixels in 16-pixel slots: 4 x 4 slots, Morton numbers 0 to 15.
  UI_Atlas atlas;
  ASSERT_TRUE(ui_atlas_init(&atlas, 64, 16));
  struct Case {
    const char* key;
    int64_t width, height;
    bool placed, fresh;
    int32_t x, y, side;
    int64_t used_slots;
  } cases[] = {
      {"a", 10, 10, true, true, 0, 0, 16, 1},     // one slot, Morton 0
      {"b", 20, 5, true, true, 32, 0, 32, 5},     // 2 x 2 slots: the run 4-7, since 0-3 holds "a"
      {"c", 16, 16, true, true, 16, 0, 16, 6},    // one slot, Morton 1
      {"a", 10, 10, true, false, 0, 0, 16, 6},    // found again, no new slot
      {"d", 3, 17, true, true, 0, 32, 32, 10},    // the height decides: run 8-11
      {"e", 33, 1, false, false, 0, 0, 0, 10},    // 4 x 4 slots: no run of 16 is free
      {"zero", 0, 0, false, false, 0, 0, 0, 10},  // no extent, no slot
      {"f", 1, 1, true, true, 0, 16, 16, 11},     // Morton 2: x 0, y 1
  };
  for (const Case& c : cases) {
    UI_Atlas_Place place = ui_atlas_get_element_or_allocate(&atlas, key_of(c.key), c.width, c.height);
    SCOPED_TRACE(c.key);
    EXPECT_EQ(place.placed, c.placed);
    EXPECT_EQ(place.fresh, c.fresh);
    if (c.placed) {
      EXPECT_EQ(place.position[0], c.x);
      EXPECT_EQ(place.position[1], c.y);
      EXPECT_EQ(place.side, c.side);
    }
    EXPECT_EQ(ui_atlas_used_slots(&atlas), c.used_slots);
  }
  EXPECT_EQ(ui_atlas_element_count(&atlas), 5);
}

TEST(UI_Atlas, AFrameStartRemovesWhatThePreviousFrameDidNotUse) {
  UI_Atlas atlas;
  ASSERT_TRUE(ui_atlas_init(&atlas, 64, 16));
  // Frame 1 uses both.
  EXPECT_EQ(ui_atlas_get_element_or_allocate(&atlas, key_of("a"), 16, 16).position[0], 0);
  EXPECT_EQ(ui_atlas_get_element_or_allocate(&atlas, key_of("b"), 32, 32).position[0], 32);
  ui_atlas_begin_frame(&atlas);
  EXPECT_EQ(ui_atlas_element_count(&atlas), 2) << "both were used in the frame before";
  // Frame 2 uses only "b".
  UI_Atlas_Place b = ui_atlas_get_element_or_allocate(&atlas, key_of("b"), 32, 32);
  EXPECT_FALSE(b.fresh);
  ui_atlas_begin_frame(&atlas);
  EXPECT_EQ(ui_atlas_element_count(&atlas), 1);
  EXPECT_EQ(ui_atlas_used_slots(&atlas), 4);
  // "a"'s slot is free again: a new element takes it, and "a" comes back fresh elsewhere.
  UI_Atlas_Place c = ui_atlas_get_element_or_allocate(&atlas, key_of("c"), 8, 8);
  EXPECT_EQ(c.position[0], 0);
  EXPECT_EQ(c.position[1], 0);
  UI_Atlas_Place a = ui_atlas_get_element_or_allocate(&atlas, key_of("a"), 16, 16);
  EXPECT_TRUE(a.fresh);
  EXPECT_EQ(a.position[0], 16);
  // A frame that uses nothing empties the atlas by the start after the next.
  ui_atlas_begin_frame(&atlas);
  ui_atlas_begin_frame(&atlas);
  EXPECT_EQ(ui_atlas_element_count(&atlas), 0);
  EXPECT_EQ(ui_atlas_used_slots(&atlas), 0);
}

TEST(UI_Atlas, GlyphExtentsRoundTheFixedSizeAndTheOffsetUp) {
  struct Case {
    int32_t size;
    float offset;
    int64_t extent;
  } cases[] = {{0, 0.0f, 0}, {256, 0.0f, 1}, {257, 0.0f, 2}, {256, 0.25f, 2}, {2560, 0.5f, 11}, {128, 0.0f, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(ui_atlas_element_extent(c.size, c.offset), c.extent) << c.size << " " << c.offset;
  }
  int32_t size[2] = {2560, 3072};
  float offset[2] = {0.25f, 0.5f}, other[2] = {0.5f, 0.5f};
  EXPECT_EQ(ui_atlas_glyph_key(1, 42, size, offset), ui_atlas_glyph_key(1, 42, size, offset));
  EXPECT_FALSE(ui_atlas_glyph_key(1, 42, size, offset) == ui_atlas_glyph_key(1, 42, size, other));
  EXPECT_FALSE(ui_atlas_glyph_key(1, 42, size, offset) == ui_atlas_glyph_key(2, 42, size, offset));
}

TEST(UI_Commands, AStreamIsWalkedByTheSizesOfItsRecords) {
  const int32_t sizes[] = {0, 152, 136, 96, 152, 104, 112, 120, 104, 128, 168};
  for (int64_t tag = 0; tag < UI_COMMAND_TAG_COUNT; tag++) EXPECT_EQ(UI_COMMAND_SIZES[tag], sizes[tag]) << tag;

  alignas(8) uint8_t stream[1024] = {};
  size_t at = 0;
  std::vector<UI_Command_Tag> written = {UI_Command_Tag::alpha_barrier, UI_Command_Tag::rect, UI_Command_Tag::glyph,
                                         UI_Command_Tag::ring, UI_Command_Tag::custom_shader,
                                         UI_Command_Tag::alpha_barrier};
  for (UI_Command_Tag tag : written) {
    auto* header = (UI_Command*)(stream + at);
    ui_command_header_init(header, tag, UI_Source_Location::current());
    at += (size_t)header->size;
  }
  std::vector<UI_Command_Tag> read;
  for (size_t walk = 0; walk < at;) {
    auto* header = (UI_Command*)(stream + walk);
    EXPECT_EQ(header->variant.record, header);
    read.push_back(header->variant.tag);
    walk += (size_t)header->size;
  }
  EXPECT_EQ(read, written);
}

}  // namespace
