#pragma once
// Shaping: UTF-8 text and a font chain become glyphs grouped in runs of one
// direction, one script and one face. ICU finds the bidi levels, the
// paragraph direction, the grapheme clusters and the line breaks; each
// grapheme cluster takes the first face of the chain that has all its code
// points; HarfBuzz shapes every run. Faces HarfBuzz cannot use are read code
// point by code point.
//
// The module's state (Text_State) is one record owned by whoever makes it (the
// editor keeps one); its lock guards the shaping context, the scratch arena
// and the shaping cache, and may be taken again by the thread holding it.

#include <atomic>
#include <cstdint>
#include <vector>

#include "lib/memory/arena.h"
#include "lib/text/font.h"

struct Logger;
struct hb_buffer_t;
struct UBiDi;
struct UBreakIterator;

// Directions of runs, lines and layouts as shaping resolved them.
enum Text_Run_Direction : uint32_t {
  text_run_direction_unknown = 0,
  text_run_direction_ltr = 1,
  text_run_direction_rtl = 2,
};

// The requested paragraph direction.
enum Text_Direction : uint8_t {
  text_direction_automatic = 0,
  text_direction_left_to_right = 1,
  text_direction_right_to_left = 2,
};

// One flag word per text byte plus one: what starts before this byte.
enum Text_Break_Flag : uint32_t {
  text_break_direction = 1u << 0,
  text_break_script = 1u << 1,
  text_break_grapheme = 1u << 2,
  text_break_word = 1u << 3,
  text_break_line_soft = 1u << 4,  // a line may break before this byte
  text_break_line_hard = 1u << 5,  // a line must break before this byte
  text_break_manual = 1u << 6,
  text_break_paragraph_direction = 1u << 7,
};

// Shaper output limits; what goes beyond is dropped and logged.
constexpr int32_t TEXT_GLYPHS_MAX = 65536;
constexpr int32_t TEXT_RUNS_MAX = 16384;
constexpr int32_t TEXT_CHAIN_MAX = 32;
constexpr int32_t TEXT_SHAPE_CACHE_ENTRIES = 64;

struct Shaped_Glyph {
  uint16_t glyph_index;
  int16_t offset[2];   // placement offset, font units
  int16_t advance_x;   // font units
  int16_t font_index;  // the face's index in the font chain
  int32_t cluster;     // byte offset of the glyph's cluster in the text
};

// Glyphs of one direction and one face; runs are kept in logical order, and
// a run's glyphs in the order the shaper gave them (visual order).
struct Shaped_Run {
  int32_t glyph_begin, glyph_end;      // half-open, into the glyph array
  int32_t cluster_begin, cluster_end;  // byte range of the text
  uint32_t direction;                  // Text_Run_Direction
  int16_t font_index;
};

struct Font_Chain_Entry {
  const Font* font;
  int16_t index;  // the face's index in the caller's chain
};

// Output arrays are the caller's; counts are set by the shaper.
struct Shape_Output {
  Shaped_Glyph* glyphs;
  int32_t glyph_capacity;
  int32_t glyph_count;
  Shaped_Run* runs;  // null: glyphs come out in visual order, without runs
  int32_t run_capacity;
  int32_t run_count;
};

// A lock that the thread holding it may take again; waiters sleep on `word`.
struct Text_Lock {
  std::atomic<uint32_t> word;  // 0 free, 1 held, 2 held with waiters
  std::atomic<uint64_t> owner;
  uint32_t depth;  // only touched by the owner
};

struct Text_Shape_Cache_Entry {
  bool occupied;
  uint64_t text_hash, chain_hash;
  int64_t length;
  uint32_t direction_code;
  uint64_t stamp;
  uint32_t resolved_direction;
  std::vector<uint8_t> text;  // compared on a hit, so a hash collision is a miss
  std::vector<Shaped_Glyph> glyphs;
  std::vector<Shaped_Run> runs;
  std::vector<uint32_t> break_flags;
};

struct Text_State {
  const Logger* logger;  // may be null
  Text_Lock lock;
  Arena scratch;
  hb_buffer_t* buffer;
  UBiDi* bidi;
  UBreakIterator* graphemes;
  UBreakIterator* line_breaks;
  std::atomic<uint64_t> stamp;  // the frame loop's frame number
  Text_Shape_Cache_Entry cache[TEXT_SHAPE_CACHE_ENTRIES];
  uint64_t shape_calls;  // shapings done, for tests of the cache
};

// False when the shaping context cannot be made (logged).
bool text_init(Text_State* state, const Logger* logger);
void text_fini(Text_State* state);
void text_set_stamp(Text_State* state, uint64_t stamp);

void text_lock_take(Text_Lock* lock);
void text_lock_release(Text_Lock* lock);
void text_lock(Text_State* state);
void text_unlock(Text_State* state);
// The scratch arena may be used between these, under the lock; leaving gives
// back everything allocated since the matching enter.
size_t text_scratch_enter(Text_State* state);
void text_scratch_leave(Text_State* state, size_t mark);

// Shapes with a chain of faces (at most TEXT_CHAIN_MAX are used). Returns the
// resolved paragraph direction: the requested one, or for `automatic` the
// direction of the first strong character (left to right without one).
uint32_t shape_text(Text_State* state, const Font_Chain_Entry* chain, int32_t chain_count, const uint8_t* text,
                    int64_t length, Text_Direction direction, Shape_Output* out);
// `shape_text` and `text_break_flags` of the same text (`flags` holds
// length + 1 words), which share its UTF-16 form and its cluster walk.
uint32_t shape_text_and_breaks(Text_State* state, const Font_Chain_Entry* chain, int32_t chain_count,
                               const uint8_t* text, int64_t length, Text_Direction direction, Shape_Output* out,
                               uint32_t* flags);
// Shapes with one face (chain index 0).
uint32_t shape_run(Text_State* state, const Font* font, const uint8_t* text, int64_t length, Text_Direction direction,
                   Shape_Output* out);

// Line and grapheme flags of the text, one word per byte plus one (`flags`
// holds length + 1), OR-ed onto input byte offsets when the text is not valid
// UTF-8. The direction and script flags are not set: runs carry both.
void text_break_flags(Text_State* state, const uint8_t* text, int64_t length, uint32_t direction, uint32_t* flags);

// Visual order of runs for a paragraph direction: left to right keeps logical
// order but reverses every stretch of right-to-left runs; right to left
// reverses the order but keeps every stretch of other runs in logical order.
// `order` receives run indices.
void text_runs_visual_order(const Shaped_Run* runs, int32_t count, uint32_t paragraph_direction, int32_t* order);

// FNV-1a style hash of the faces of a chain (data address, length and
// collection index of each).
uint64_t text_font_chain_hash(const Font* const* chain, int32_t count);
