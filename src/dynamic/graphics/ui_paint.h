#pragma once
// The processor half of the UI painter: the toolkit's draw commands
// (lib/ui/commands.h) become fixed-size shape records, the records become
// the 64-byte commands the paint kernel reads, and the shapes are binned
// into 16 x 16 pixel tiles whose combined hashes say which tiles changed
// since the last paint. Backend-neutral: the Vulkan painter and the tests
// use the same procedures.

#include <cstdint>
#include <vector>

#include "src/dynamic/graphics/graphics.h"

struct UI_Atlas;
struct UI_Font_Table;

enum class GFX_Shape_Command_Type : uint32_t {
  circle = 0,
  rectangle = 1,
  line = 2,
  triangle = 3,
  ring = 4,
  diamond = 5,
  begin_group = 6,
  end_group = 7,
  begin_alpha_barrier = 8,
  end_alpha_barrier = 9,
};

// One shape as built from a command, little-endian. Header byte 0: bits 0-3
// the type, bits 4-7 per kind (gradient direction, group operation); byte 1
// bits 4-7 a content id; byte 2 bits 0-3 the frame thickness, bits 4-7 the
// render flags or style, bit 7 also set when the auxiliary value replaces
// `texture_uv_tl`; byte 3 the custom effect kind. The effect pass cuts
// effect shapes into atlas samples and takes the same layout.
struct GFX_Shape_Record {
  uint8_t header[4];
  float position[2];
  uint32_t texture_id;  // slot index of a GFX_Texture, 0 none
  uint32_t color;       // 0xRRGGBBAA
  uint32_t gradient_color;
  uint32_t texture_uv_tl;  // two u16 scaled to 0..65535, or an f32 per kind
  uint32_t texture_uv_br;
  uint32_t clip_min;  // two u16 pixels
  uint32_t clip_max;
  uint32_t shape_data[4];
  uint32_t payload[4];
  uint32_t image_flags;
  uint32_t noise_data[4];
};
static_assert(sizeof(GFX_Shape_Record) == 92);

// The record the paint kernel reads: header bytes 0-2 (byte 3 zero), the
// record's fields up to `shape_data`, its image flags and the CRC-32 of its
// payload.
struct GFX_Shape_Command {
  uint32_t header;
  float position[2];
  uint32_t texture_id;
  uint32_t color;
  uint32_t gradient_color;
  uint32_t texture_uv_tl;
  uint32_t texture_uv_br;
  uint32_t clip_min;
  uint32_t clip_max;
  uint32_t shape_data[4];
  uint32_t image_flags;
  uint32_t content_hash;
};
static_assert(sizeof(GFX_Shape_Command) == 64);

constexpr int32_t GFX_UI_TILE_SIZE = 16;
constexpr int32_t GFX_UI_TILE_ENTRIES = 128;  // a header entry and up to 127 shape indices
constexpr int32_t GFX_UI_TILE_SHAPES_MAX = GFX_UI_TILE_ENTRIES - 1;
constexpr int32_t GFX_UI_TILE_DIRTY = 0x8000;
// Shape indices in tile lists are 16 bits.
constexpr int64_t GFX_UI_SHAPES_MAX = 65534;

// The texture binding table of a paint: an entry's id is what shapes carry
// in `texture_id`; its mode says how a sample becomes a colour.
constexpr int32_t GFX_UI_TEXTURE_ENTRIES = 40;
enum GFX_UI_Texture_Mode : uint32_t {
  gfx_ui_texture_color = 0,      // straight colour from premultiplied texels
  gfx_ui_texture_glyph = 1,      // coverage in the first channel
  gfx_ui_texture_thumbnail = 2,  // opaque colour
  gfx_ui_texture_effect = 3,     // the UI effect atlas
  gfx_ui_texture_encoded = 4,    // straight colour from premultiplied sRGB-encoded texels
};
constexpr int32_t GFX_UI_ENTRY_GLYPH_ATLAS = 0;
constexpr int32_t GFX_UI_ENTRY_THUMBNAIL_ATLAS = 1;
constexpr int32_t GFX_UI_ENTRY_COMPOSITION = 2;
constexpr int32_t GFX_UI_ENTRY_UI_TEXTURES = 3;  // 8 entries
constexpr int32_t GFX_UI_ENTRY_EFFECT_ATLAS = 11;
constexpr uint32_t GFX_UI_EFFECT_ATLAS_ID = 0xFFFFFFFFu;

// What the conversion needs beyond the commands. Every pointer may be null:
// without an atlas or fonts glyph commands are left out.
struct GFX_UI_Convert_Inputs {
  GFX_Context* gfx;  // new glyph cells are queued through it
  UI_Atlas* glyph_atlas;
  const UI_Font_Table* fonts;
  uint32_t glyph_atlas_id;  // slot index of the glyph atlas texture
  int32_t glyph_atlas_size[2];
  uint32_t composition_id;  // slot index of the composition texture, 0 none
  // The monitor players' pictures: composed in the same frames as the
  // composition and drawn before it, so they share its content id.
  uint32_t player_ids[8];  // slot indices, 0 none
  uint32_t composition_content_id;
  // The window's sample list: waveform gain factors are appended here and
  // their shapes point into it. Null: not collected.
  std::vector<float>* samples;
};

// What one conversion met besides its records.
struct GFX_UI_Convert_Result {
  bool animated;             // a rectangle or group with marching ants
  int64_t effect_shapes;     // shapes left with an effect kind for the effect pass
  int64_t skipped_commands;  // unknown tags or sizes that end the walk
};

// Appends one record per command of `bytes` (walked by each command's
// `size`); a malformed command ends the walk. Glyphs also take their atlas
// cells, queueing the new ones for rasterisation.
GFX_UI_Convert_Result gfx_ui_convert_commands(const uint8_t* bytes, uint64_t size,
                                              const GFX_UI_Convert_Inputs* inputs,
                                              std::vector<GFX_Shape_Record>* out);

// The window hash: CRC-32 of the records, with the interface clock mixed in
// when something is animated, so such a window is painted every frame.
uint32_t gfx_ui_window_hash(const GFX_Shape_Record* records, int64_t count, bool animated, float clock);

GFX_Shape_Command gfx_ui_shape_command(const GFX_Shape_Record& record);

uint32_t gfx_ui_hash_mix(uint32_t x);
uint32_t gfx_ui_hash_combine(uint32_t h, uint32_t v);
// The hash of a shape as its tiles see it; `time` enters for marching ants.
uint32_t gfx_ui_shape_hash(const GFX_Shape_Command& c, float time);

// Tile extent of a shape, inclusive, clamped to the grid; false when the
// shape touches no tile (its clip rectangle is empty).
bool gfx_ui_shape_tiles(const GFX_Shape_Command& c, int32_t tiles_x, int32_t tiles_y, int32_t out_min[2],
                        int32_t out_max[2]);

// Tiles of one window: per tile the 128-entry list (count and dirty flag,
// then the topmost shapes first) and the hash kept for the next paint.
struct GFX_UI_Tiles {
  int32_t tiles_x, tiles_y;
  std::vector<uint16_t> lists;    // tiles_x * tiles_y * 128
  std::vector<uint32_t> history;  // the hashes of the last paint
  std::vector<uint32_t> dirty;    // x << 16 | y of each dirty tile, row by row
};

// Bins the commands into the tiles of a `width` x `height` window (a new
// size starts a new history and dirties every tile, as does `force_dirty`),
// stores the new hashes and lists the dirty tiles.
void gfx_ui_bin_shapes(const GFX_Shape_Command* commands, int64_t count, int32_t width, int32_t height, float time,
                       bool force_dirty, GFX_UI_Tiles* tiles);
