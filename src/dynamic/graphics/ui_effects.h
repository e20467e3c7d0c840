#pragma once
// The processor half of the UI effects: shapes drawn by an effect kernel
// (waveforms, colour strips, stripes, dots, the colour picker, noise) are cut
// into blocks of at most 128 x 128 window pixels, each block gets a cell of
// the effect atlas keyed by everything its pixels depend on, and the shape
// becomes samples of those cells. Only blocks whose key is new are rendered,
// in 8 x 8 pixel tiles. Backend-neutral: the Vulkan pass and the tests use
// the same procedures.

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "lib/ui/atlas.h"
#include "src/dynamic/graphics/ui_paint.h"

enum GFX_UI_Effect_Kind : uint32_t {
  gfx_ui_effect_none = 0,
  gfx_ui_effect_waveform = 1,
  gfx_ui_effect_color_strip = 2,
  gfx_ui_effect_stripes = 3,
  gfx_ui_effect_dots = 4,
  gfx_ui_effect_color_picker = 5,
  gfx_ui_effect_noise = 6,
  gfx_ui_effect_kind_count = 7,
};

constexpr int32_t GFX_UI_EFFECT_BLOCK = 128;
constexpr int32_t GFX_UI_EFFECT_TILE = 8;
// The atlas side on a GPU; a CPU device keeps a quarter of the texels.
constexpr int32_t GFX_UI_EFFECT_ATLAS_SIZE_GPU = 8192;
constexpr int32_t GFX_UI_EFFECT_ATLAS_SIZE_CPU = 4096;

// One block to render, as the kernel reads it; also the content of its key.
struct GFX_UI_Effect_Job {
  GFX_Shape_Record shape;  // texture_id 0, the shape's own clip, the kind in header byte 3
  uint32_t screen_origin[2];
  uint32_t atlas_origin[2];  // 0 in the key
  uint32_t size[2];          // 1 to 128
  uint32_t atlas_index;
  uint32_t content_revision;  // the waveform or colour-strip content id, else 0
};
static_assert(sizeof(GFX_UI_Effect_Job) == 124);

struct GFX_UI_Effect_Tile {
  uint32_t job_index;
  uint32_t origin[2];  // inside the block, multiples of 8
};
static_assert(sizeof(GFX_UI_Effect_Tile) == 12);

// Compared and hashed byte by byte.
struct GFX_UI_Effect_Key {
  uint8_t content[124];
  int32_t size_in_pixels[2];  // 24.8 fixed point
  float offset_in_pixels[2];  // always 0
  bool operator==(const GFX_UI_Effect_Key& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};
static_assert(sizeof(GFX_UI_Effect_Key) == 140);
struct GFX_UI_Effect_Key_Hash {
  size_t operator()(const GFX_UI_Effect_Key& key) const;
};

// A live key: the short key its atlas element is filed under, and whether
// its cell holds its pixels.
struct GFX_UI_Effect_Entry {
  uint64_t atlas_key;
  bool rendered;
};

// The effect atlas's bookkeeping, one per device. Application thread only.
struct GFX_UI_Effects {
  UI_Atlas allocator;  // 32-pixel slots
  std::unordered_map<GFX_UI_Effect_Key, GFX_UI_Effect_Entry, GFX_UI_Effect_Key_Hash> entries;
  uint64_t next_atlas_key;
  int64_t revision;  // raised after every frame that rendered blocks
  int32_t atlas_size;
};

bool gfx_ui_effects_init(GFX_UI_Effects* fx, int32_t atlas_size);
// Frame start: evicts the elements the last frame did not use, and with
// them their entries.
void gfx_ui_effects_begin_frame(GFX_UI_Effects* fx);

// One window's effect work.
struct GFX_UI_Effect_Work {
  std::vector<GFX_UI_Effect_Job> jobs;  // every block, atlas origin filled in
  std::vector<GFX_UI_Effect_Key> keys;  // per job
  std::vector<GFX_UI_Effect_Tile> tiles;  // of the blocks to render
  int64_t blocks_rendered;
  int64_t blocks_unplaced;  // no atlas cell: left out, so they draw transparent
};

struct GFX_UI_Effects_Result {
  bool ok;               // false: an unknown kind; the window keeps its image
  uint32_t unknown_kind;
};

struct GFX_UI_Effect_Content {
  uint32_t waveform_content_id;
  uint32_t video_gradient_content_id;
};

// Replaces each effect shape of `records` (texture 0, kind not 0) by one
// atlas sample per block of its pixel rectangle in a `width` x `height`
// window, takes the blocks' cells and lists the tiles of the blocks that
// need rendering. Other shapes pass through unchanged.
GFX_UI_Effects_Result gfx_ui_effects_prepare(GFX_UI_Effects* fx, std::vector<GFX_Shape_Record>* records,
                                             int32_t width, int32_t height, GFX_UI_Effect_Content content,
                                             GFX_UI_Effect_Work* work);
// After the window's effects were encoded: its blocks' cells hold their
// pixels.
void gfx_ui_effects_commit(GFX_UI_Effects* fx, const GFX_UI_Effect_Work* work);
// After the kernels changed: every block is rendered again.
void gfx_ui_effects_forget_rendered(GFX_UI_Effects* fx);
