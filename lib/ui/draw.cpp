/*
 * Turns laid-out blocks into draw records, packed one after another in one of two buffers that
 * alternate by frame. ui_draw_frame goes through the visible windows, sorts each one's root
 * blocks, walks their subtrees depth-first and writes backgrounds, text, shaders, shapes and
 * frames as records; the window then keeps its byte range in the stream. Free shapes must be added
 * before that, because they share the buffer and the stream starts behind them. ui_command_push
 * lets a custom draw callback add records through the same path, since position and count live on
 * the UI context.
 */
#include "lib/ui/draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/text/font.h"
#include "lib/ui/fonts.h"
#include "lib/ui/layout_internal.h"
#include "lib/ui/text.h"

namespace {

// Room kept back for the closing records of one open group and one open
// barrier, so a full buffer still leaves every pair balanced.
constexpr uint64_t CLOSING_RESERVE = sizeof(UI_Command_Group) + sizeof(UI_Command_Alpha_Barrier);

float _clamp01(float o) { return o > 1 ? 1 : (o > 0 ? o : 0); }  // NaN becomes 0
// Alpha is the low byte of a colour, so a result of 0 means nothing would show.
uint32_t _alpha(UI_Color c) { return c & 0xFFu; }
// Scales the low byte and cuts off the fraction: alpha 255 at 0.5 becomes 127. `l` must lie in 0
// to 1, or the product could spill into the colour bits; _opacity and _opacity_below keep it
// there.
UI_Color _fade(UI_Color c, float l) { return (c & ~0xFFu) | (uint32_t)((float)_alpha(c) * l); }

struct Box {
  float min[2];
  float max[2];
};

// Inverted infinities, so the first _grow replaces all four sides, and a box that was never grown
// tests as empty.
Box _empty_box() { return {{INFINITY, INFINITY}, {-INFINITY, -INFINITY}}; }
void _grow(Box* b, float x0, float y0, float x1, float y1) {
  // fmin and fmax pass over a NaN operand, so a NaN coordinate leaves that side as it was instead
  // of spoiling the union.
  b->min[0] = std::fmin(b->min[0], x0);
  b->min[1] = std::fmin(b->min[1], y0);
  b->max[0] = std::fmax(b->max[0], x1);
  b->max[1] = std::fmax(b->max[1], y1);
}
// Written as a negated "has area" test so that a NaN side counts as empty, as does a box of zero
// width or height.
bool _box_empty(const Box& b) { return !(b.min[0] < b.max[0] && b.min[1] < b.max[1]); }

UI_Shape_Rect _rect_of_box(const Box& b) {
  UI_Shape_Rect r = {};
  // Halving the size first and adding it to the minimum gives the centre: 10 to 30 becomes half
  // size 10, centre 20.
  r.half_size[0] = (b.max[0] - b.min[0]) / 2;
  r.half_size[1] = (b.max[1] - b.min[1]) / 2;
  r.center_position[0] = b.min[0] + r.half_size[0];
  r.center_position[1] = b.min[1] + r.half_size[1];
  return r;
}

// Grown outward to whole pixels and kept within the window.
Box _pixel_box(Box b, const float window[2]) {
  // A box from 3.2 to 7.1 becomes 3 to 8. One that lies wholly outside the window comes out
  // inverted, so callers have to test the result with _box_empty.
  for (int a = 0; a < 2; a++) {
    b.min[a] = std::fmax(std::floor(b.min[a]), 0.0f);
    b.max[a] = std::fmin(std::ceil(b.max[a]), window[a]);
  }
  return b;
}

void _intersect_clip(Box* b, const float clip_min[2], const float clip_max[2]) {
  // A clip whose maximum is not positive on both axes counts as no clip, so a zeroed clip
  // rectangle does not cut everything away.
  if (!(clip_max[0] > 0 && clip_max[1] > 0)) return;
  for (int a = 0; a < 2; a++) {
    b->min[a] = std::fmax(b->min[a], clip_min[a]);
    b->max[a] = std::fmin(b->max[a], clip_max[a]);
  }
}

void _rect_extent(Box* b, const UI_Shape_Rect& r, float grow) {
  // The first corner's roundness stands for all four. A corner of 4 with no extra growth widens
  // the box by 2 * 4 + 1 = 9 pixels on each side.
  float g = 2 * (float)r.roundness[0] + 1 + grow;
  _grow(b, r.center_position[0] - r.half_size[0] - g, r.center_position[1] - r.half_size[1] - g,
        r.center_position[0] + r.half_size[0] + g, r.center_position[1] + r.half_size[1] + g);
}
void _points_extent(Box* b, const float* p, int count, float grow) {
  // Reads `count` x, y pairs in a row. Callers pass the address of a shape's first point, so the
  // other points must follow it directly in memory.
  for (int i = 0; i < count; i++) _grow(b, p[2 * i] - grow, p[2 * i + 1] - grow, p[2 * i] + grow, p[2 * i + 1] + grow);
}

// A written command's extent, within its clip, for a barrier's rectangle.
Box _command_extent(const UI_Command* c) {
  Box b = _empty_box();
  const float* clip_min = nullptr;
  const float* clip_max = nullptr;
  switch (c->variant.tag) {
    case UI_Command_Tag::rect: {
      auto* r = (const UI_Command_Rect*)c;
      // The influence margin is added because the record may draw that far past its edge.
      _rect_extent(&b, r->rect, r->influence_margin);
      clip_min = r->clip_min, clip_max = r->clip_max;
      break;
    }
    case UI_Command_Tag::custom_shader: {
      auto* r = (const UI_Command_Custom_Shader*)c;
      _rect_extent(&b, r->rect, 0);
      clip_min = r->clip_min, clip_max = r->clip_max;
      break;
    }
    case UI_Command_Tag::glyph: {
      auto* r = (const UI_Command_Glyph*)c;
      _rect_extent(&b, r->rect, 0);
      clip_min = r->clip_min, clip_max = r->clip_max;
      break;
    }
    case UI_Command_Tag::group: {
      auto* r = (const UI_Command_Group*)c;
      // The -1 cancels the pixel _rect_extent adds: a group's rectangle is already rounded out to
      // whole pixels, so with square corners it is taken exactly as it is.
      _rect_extent(&b, r->rect, -1);
      clip_min = r->clip_min, clip_max = r->clip_max;
      break;
    }
    case UI_Command_Tag::circle: {
      auto* r = (const UI_Command_Circle*)c;
      _points_extent(&b, r->circle.position, 1, r->circle.radius + 1);
      clip_min = r->clip_min, clip_max = r->clip_max;
      break;
    }
    case UI_Command_Tag::line: {
      auto* r = (const UI_Command_Line*)c;
      _points_extent(&b, r->line.position_a, 2, r->line.roundness + r->influence_margin + 1);
      clip_min = r->clip_min, clip_max = r->clip_max;
      break;
    }
    case UI_Command_Tag::triangle: {
      auto* r = (const UI_Command_Triangle*)c;
      _points_extent(&b, r->triangle.point_a, 3, r->influence_margin + 1);
      clip_min = r->clip_min, clip_max = r->clip_max;
      break;
    }
    case UI_Command_Tag::diamond: {
      auto* r = (const UI_Command_Diamond*)c;
      float h[2] = {r->diamond.half_size[0] + 1, r->diamond.half_size[1] + 1};
      _grow(&b, r->diamond.center[0] - h[0], r->diamond.center[1] - h[1], r->diamond.center[0] + h[0],
            r->diamond.center[1] + h[1]);
      clip_min = r->clip_min, clip_max = r->clip_max;
      break;
    }
    case UI_Command_Tag::ring: {
      auto* r = (const UI_Command_Ring*)c;
      _points_extent(&b, r->ring.center, 1, r->ring.radius + r->ring.thickness + r->influence_margin + 1);
      clip_min = r->clip_min, clip_max = r->clip_max;
      break;
    }
    // Other kinds, such as barriers, leave the box empty and the clip null, and the caller passes
    // over empty boxes.
    default:
      break;
  }
  if (clip_min) _intersect_clip(&b, clip_min, clip_max);
  return b;
}

// A glyph's box at one scale, as the glyph records need it: the same few
// glyphs come back thousands of times a frame.
struct Glyph_Metrics {
  int32_t font_index;  // -1: empty
  int32_t glyph_index;
  // Compared as bits rather than as a float, so a hit means exactly the same scale.
  uint32_t scale_bits;
  bool has_box;
  int32_t fixed[2];   // the box's size in 24.8 fixed point
  int32_t corner[2];  // the bitmap box's corner, as stb_truetype rounds it
  int32_t whole[2];   // the size's texels rounded up, before the subpixel offset
};
// Tied to the lookup: the slot is the top 8 bits of the hash, 0 to 255, so changing this count
// means changing that shift too.
constexpr int32_t GLYPH_METRICS_SLOTS = 256;

// State of one emission pass. `full` is set once and not cleared, so after the first record that
// does not fit only closing ones are tried. `w`, `lists` and `metrics` are null when
// ui_command_push builds one, so only the record-writing functions may be used with that.
struct Emitter {
  UI_Context* ui;
  UI_Block* B;
  UI_Window* w;
  Arena* arena;
  bool full;
  uint32_t barrier;  // the open barrier's block, 0 none
  uint32_t* lists;   // four lists: the window's roots and a barrier's, each with its sort scratch
  // the last corner shrunk: most frames of a window share their radius and width
  uint16_t shrunk_from, shrunk_to;
  // Starts as NaN, which equals nothing, so the first comparison misses and the pair above is
  // filled before it is used.
  float shrunk_by;
  Glyph_Metrics* metrics;  // GLYPH_METRICS_SLOTS for this frame, null without
};

// A direct-mapped cache: the key picks one slot, and a glyph that lands on another's slot
// overwrites it. A collision costs a new measurement but cannot give a wrong box, since font,
// glyph and scale are all compared.
Glyph_Metrics _glyph_metrics(Emitter* e, int32_t font_index, int32_t glyph, float s) {
  uint32_t bits = std::bit_cast<uint32_t>(s);
  uint32_t h = ((uint32_t)glyph * 0x9E3779B1u) ^ ((uint32_t)font_index * 0x85EBCA77u) ^ (bits * 0xC2B2AE3Du);
  Glyph_Metrics* slot = e->metrics ? &e->metrics[h >> 24] : nullptr;
  if (slot && slot->font_index == font_index && slot->glyph_index == glyph && slot->scale_bits == bits) return *slot;
  int32_t b[4] = {};
  // Glyphs without a box are stored as well, with has_box false, so a space is not measured again
  // at each use.
  Glyph_Metrics m = {font_index, glyph, bits, ui_glyph_box(e->ui, font_index, glyph, b), {}, {}, {}};
  if (m.has_box) {
    int32_t x0 = b[0], y0 = b[1], x1 = b[2], y1 = b[3];
    // A box 500 units wide at scale 1/32 is 15.625 pixels, so 15.625 * 256 = 4000 here.
    m.fixed[0] = (int32_t)((float)(x1 - x0) * s * 256);
    m.fixed[1] = (int32_t)((float)(y1 - y0) * s * 256);
    m.corner[0] = (int32_t)std::floor((float)x0 * s);
    // Font units grow upward and pixels downward, so the top of the bitmap comes from the negated
    // upper edge y1.
    m.corner[1] = (int32_t)std::floor((float)-y1 * s);
    // Adding 255 before the division rounds up: 4000 in fixed point gives 4255 / 256 = 16 texels.
    m.whole[0] = (m.fixed[0] + 255) / 256;
    m.whole[1] = (m.fixed[1] + 255) / 256;
  }
  if (slot) *slot = m;
  return m;
}

// Past committed memory, or out of it: through the arena, or the buffer is full.
[[gnu::noinline]] void* _write_slow(Emitter* e, UI_Command_Tag tag, const UI_Source_Location& location,
                                    uint64_t size, uint64_t keep) {
  Arena* a = e->arena;
  void* p = nullptr;
  // `keep` has to remain free after this record. An ordinary record therefore fails while there is
  // still room for the closing ones, which pass 0 and may use up that rest.
  if (a->position + size + keep <= a->reserved) p = arena_push_zero(a, size, 8);
  if (!p) {
    // From here on _write_core turns down ordinary records at once, so the fault is not raised
    // again for each one that follows.
    e->full = true;
    ui_fault(e->ui, ui_fault_commands_full, "The frame's draw commands do not fit their 8 MiB; the rest is not drawn");
    return nullptr;
  }
  ui_command_header_init((UI_Command*)p, tag, location);
  // Counts record sizes alone, while the arena also aligns to 8. Offsets into the stream stay
  // right only as long as record sizes are multiples of 8 and nothing else is pushed to this arena
  // while commands are written.
  e->ui->command_write_position += size;
  e->ui->command_count++;
  return p;
}

// Every record fits the zeros it is cleared from.
constexpr bool _records_fit_zeros() {
  // Checked at compile time, so a new record kind larger than UI_ZEROS stops the build rather than
  // letting _write_core read past its end.
  for (int32_t size : UI_COMMAND_SIZES) {
    if ((uint64_t)size > sizeof UI_ZEROS) return false;
  }
  return true;
}
static_assert(_records_fit_zeros());

// A record of `size` bytes. Inlined where the size is a constant, as the
// emission's are, clearing it is an inlined copy from the zeros rather than
// a call; a frame writes thousands of glyph records.
[[gnu::always_inline]] inline void* _write_core(Emitter* e, UI_Command_Tag tag, uint64_t size,
                                                const UI_Source_Location& location, bool closing) {
  if (e->full && !closing) return nullptr;
  uint64_t keep = closing ? 0 : CLOSING_RESERVE;
  Arena* a = e->arena;
  // Rounds the position up to the next multiple of 8: 13 becomes 16, and 16 stays 16.
  size_t start = (a->position + 7) & ~(size_t)7;
  // within committed memory, as nearly every record is: no call into the arena
  if (!a->base || start + size > a->committed || start + size + keep > a->reserved) {
    return _write_slow(e, tag, location, size, keep);
  }
  void* p = a->base + start;
  a->position = start + size;
  // Emission relies on this clearing for the fields it leaves out: a glyph without overflow keeps
  // a zero fade, and an opening record keeps `begin` false. The header is filled in afterwards, or
  // it would be wiped.
  std::memcpy(p, UI_ZEROS, size);
  ui_command_header_init((UI_Command*)p, tag, location);
  e->ui->command_write_position += size;
  e->ui->command_count++;
  return p;
}

// Any record, its kind known only at run time.
void* _write(Emitter* e, UI_Command_Tag tag, const UI_Source_Location& location, bool closing) {
  // The tag indexes the size table unchecked, so a caller with an outside tag must test its range
  // first, as ui_command_push does.
  return _write_core(e, tag, (uint64_t)UI_COMMAND_SIZES[(int64_t)tag], location, closing);
}

// A record of a kind known where it is written.
template <UI_Command_Tag TAG>
[[gnu::always_inline]] inline void* _write(Emitter* e, const UI_Source_Location& location, bool closing = false) {
  return _write_core(e, TAG, (uint64_t)UI_COMMAND_SIZES[(int64_t)TAG], location, closing);
}

void _set_clip(float* min, float* max, const UI_Clip_Rect& clip) {
  min[0] = clip.min[0], min[1] = clip.min[1];
  max[0] = clip.max[0], max[1] = clip.max[1];
}

// The product of the clamped opacities from `from` up to, not including,
// `stop` (0: to the top).
float _opacity(const UI_Block* B, uint32_t from, uint32_t stop) {
  float p = 1;
  // Follows parents across nested roots too, so a root drawn on its own still fades with its
  // ancestors: 0.5 inside 0.5 gives 0.25. Block 0 stands for no block and ends the walk.
  for (uint32_t i = from; i && i != stop; i = B[i].parent) p *= _clamp01(B[i].opacity);
  return _clamp01(p);
}

// A child's opacity from its parent's, as `_opacity` computes it: exact when
// either factor is 1, which is nearly every block; otherwise the walk up.
float _opacity_below(const UI_Block* B, uint32_t child, float parent, uint32_t stop) {
  // own * parent would group the factors differently from _opacity, which multiplies from the
  // child upward, and could differ in the last bit. Hence the shortcut is limited to a factor of
  // 1.
  float own = _clamp01(B[child].opacity);
  if (parent == 1) return own;
  if (own == 1) return parent;
  return _opacity(B, child, stop);
}

// Corner radii in pixels. Unscaled ones and square ones keep their bits:
// the conversions through float would give the same half back (a NaN is the
// one value they change).
void _scaled_corners(const UI_Half in[4], float dpi, UI_Half out[4]) {
  // Masking off the sign leaves the half's exponent and mantissa; anything above 0x7C00 there is a
  // NaN.
  if (dpi == 1 && (in[0].bits & 0x7FFFu) <= 0x7C00u && (in[1].bits & 0x7FFFu) <= 0x7C00u &&
      (in[2].bits & 0x7FFFu) <= 0x7C00u && (in[3].bits & 0x7FFFu) <= 0x7C00u) {
    std::memcpy(out, in, 4 * sizeof(UI_Half));
    return;
  }
  // Zero times an infinite or NaN scale is NaN, so a square corner may skip the multiplication
  // only when the scale is finite.
  bool finite = std::isfinite(dpi);
  for (int i = 0; i < 4; i++) {
    uint16_t b = in[i].bits;
    bool nan = (b & 0x7FFFu) > 0x7C00u;
    // A radius of 4 at a scale of 1.5 becomes 6.
    out[i] = (dpi == 1 && !nan) || (b == 0 && finite) ? in[i] : UI_Half((float)in[i] * dpi);
  }
}

float _round_unless(float v, bool subpixel) { return subpixel ? v : ui_round_pixels(v); }

// Resolves a shape's position and size against its block `o`, in pixels and relative to the
// block's corner. On each axis the position has to come first, because a filling size takes what
// is left after it.
void _layout_free_shape(UI_Free_Shape* s, const UI_Block& o, float dpi) {
  for (int a = 0; a < 2; a++) {
    const UI_Position& p = s->position[a];
    float pos = 0;
    switch (p.type) {
      case UI_Position_Type::auto_: pos = 0; break;
      case UI_Position_Type::pixel_offset: pos = _round_unless(p.value * dpi, p.subpixel); break;
      // The block's own position is taken off here because _shape_box adds it back: an absolute
      // 130 in a block at 100 becomes 30.
      case UI_Position_Type::absolute: pos = _round_unless(p.value * dpi - o.final_position[a], p.subpixel); break;
      case UI_Position_Type::fraction_of_parent: pos = std::trunc(p.value * o.final_size[a]); break;
    }
    // Added after the rounding above, so a fractional offset stays fractional.
    pos += s->position_offset[a] * dpi;
    const UI_Size& z = s->size[a];
    // Starts from the size already stored, which is what a `children` size keeps.
    float size = s->final_size[a];
    switch (z.type) {
      case UI_Size_Type::pixels: size = _round_unless(z.value * dpi, z.subpixel); break;
      case UI_Size_Type::fraction_of_parent: size = _round_unless(z.value * o.final_size[a], z.subpixel); break;
      // A shape at 50 in a block 200 wide gets 150; one that starts past the end gets 0, not a
      // negative size.
      case UI_Size_Type::fill: size = std::fmax(o.final_size[a] - pos, 0.0f); break;
      case UI_Size_Type::children: break;
    }
    // The minimum is applied first, so the maximum wins where the two conflict. A maximum of 0 or
    // less means no upper limit.
    size = std::fmax(size, z.minimum * dpi);
    if (z.maximum > 0) size = std::fmin(size, z.maximum * dpi);
    s->final_position[a] = pos;
    s->final_size[a] = size;
  }
  // Keeps _emit_block from laying the shape out and easing it a second time, and marks it as a
  // usable starting point for the next frame's easing.
  s->layout_resolved = true;
}

float _ease(float previous, float target, float f) {
  // `f` is the share of the way covered this frame: from 0 towards 100 at 0.25 gives 25. From 99.5
  // it gives 99.625, which is near enough to snap to 100.
  float v = target * f + previous * (1 - f);
  return std::fabs(v - target) <= 0.5f ? target : v;  // snapped, so a settled shape stops changing
}

// Moves a laid-out shape from where last frame's shape of the same block and
// shape ID was, as blocks animate.
void _animate_free_shape(UI_Context* ui, UI_Free_Shape* s, const UI_Block& o) {
  uint32_t flags = s->animation_flags;
  // Without both IDs there is nothing to match against the last frame, and without flags nothing
  // to ease, so the shape stays at its target.
  if (!o.id || !s->shape_id || !flags) return;
  const UI_Block* prev_block = ui_block_by_id(ui, o.id);
  const UI_Free_Shape* prev = nullptr;
  for (const UI_Free_Shape* p = prev_block ? prev_block->free_shapes : nullptr; p && !prev; p = p->next_shape) {
    if (p->shape_id == s->shape_id && p->layout_resolved) prev = p;
  }
  // A shape with no predecessor appears at its target at once instead of sliding in from zero.
  if (!prev) return;
  const UI_Half* alphas = s->animation_alphas;
  for (int a = 0; a < 2; a++) {
    uint32_t position_axis = a ? ui_animate_position_y : ui_animate_position_x;
    uint32_t size_axis = a ? ui_animate_size_y : ui_animate_size_x;
    if (flags & (ui_animate_position | position_axis)) {
      // The larger of the general value and the one for this axis applies, so setting either is
      // enough.
      float life = std::fmax((float)alphas[ui_alpha_position], (float)alphas[a ? ui_alpha_position_y : ui_alpha_position_x]);
      // The earlier shape holds its own eased value, so motion goes on from what was drawn. Both
      // positions are relative to the block, so the block's own movement is not eased again here.
      s->final_position[a] = _ease(prev->final_position[a], s->final_position[a], ui_animation_factor(ui->dt, life));
    }
    if (flags & (ui_animate_size | size_axis)) {
      float life = std::fmax((float)alphas[ui_alpha_size], (float)alphas[a ? ui_alpha_size_y : ui_alpha_size_x]);
      s->final_size[a] = _ease(prev->final_size[a], s->final_size[a], ui_animation_factor(ui->dt, life));
    }
  }
  if (flags & ui_animate_corner_roundness) {
    float f = ui_animation_factor(ui->dt, (float)alphas[ui_alpha_corner_roundness]);
    for (int i = 0; i < 4; i++) s->corner_roundness[i] = _ease(prev->corner_roundness[i], s->corner_roundness[i], f);
  }
}

// What a painted group pass gives its shapes.
struct Pass {
  // False for a block's ordinary shapes: they keep their own colours and margins, and of this
  // struct only the offset still counts.
  bool in_group;
  UI_Color color;
  UI_Color frame_color;
  float frame_thickness;
  // How far the effect reaches past the shapes, in pixels. It widens the group's box and is
  // written into the shapes as their influence margin, so the two agree.
  float margin;
  float offset[2];
};

// One free shape as a command; false for kinds that produce none here.
bool _shape_kind_drawn(UI_Command_Tag tag, bool in_group) {
  // Both _group_box and _emit_shape ask here, so a group's box covers the same shapes that are
  // written into it. A kind let into groups needs a case in both.
  switch (tag) {
    case UI_Command_Tag::rect:
    case UI_Command_Tag::line:
    case UI_Command_Tag::triangle:
    case UI_Command_Tag::ring: return true;
    case UI_Command_Tag::circle:
    case UI_Command_Tag::diamond: return !in_group;
    default: return false;
  }
}

void _shape_box(const UI_Free_Shape& s, const UI_Block& o, const Pass& pass, float b[2], float z[2]) {
  for (int a = 0; a < 2; a++) {
    b[a] = o.final_position[a] + s.final_position[a] + pass.offset[a];
    z[a] = s.final_size[a];
  }
}

// Writes one shape by scaling its source record, whose points are fractions of the shape's box, to
// window pixels. The source itself is not changed, so a group can write the same shape again in
// several passes.
void _emit_shape(Emitter* e, const UI_Block& o, const UI_Free_Shape& s, float dpi, float l, uint8_t flags,
                 const Pass& pass) {
  if (!_shape_kind_drawn(s.variant.tag, pass.in_group)) return;
  float b[2], z[2];
  _shape_box(s, o, pass, b, z);
  // A coordinate of 0.5 in a box that starts at 100 and is 40 wide lands on 100 + 0.5 * 40 = 120.
  auto at = [&](const float* v, float* out) {
    out[0] = b[0] + v[0] * z[0];
    out[1] = b[1] + v[1] * z[1];
  };
  // Inside a group the pass sets one colour for all shapes and their own colours are ignored;
  // outside, the shape's colour is faded by the block's opacity.
  auto color = [&](UI_Color own) { return pass.in_group ? pass.color : _fade(own, l); };
  float margin_own = 0;
  switch (s.variant.tag) {
    case UI_Command_Tag::rect: {
      auto* src = (const UI_Command_Rect*)s.variant.record;
      auto* c = (UI_Command_Rect*)_write<UI_Command_Tag::rect>(e, o.source_location);
      if (!c) return;
      // The copy below brings along fields not set here, but also the source's header, which
      // belongs to another record. The new header is therefore saved first and put back after.
      UI_Command header = c->header;
      std::memcpy((void*)c, src, sizeof *c);
      c->header = header;
      at(src->rect.center_position, c->rect.center_position);
      // The stored half size is a fraction of the full size, hence the division by 2: a value of 1
      // in a box 40 wide gives a half size of 20, the whole box.
      c->rect.half_size[0] = src->rect.half_size[0] * z[0] / 2;
      c->rect.half_size[1] = src->rect.half_size[1] * z[1] / 2;
      _scaled_corners(s.corner_roundness, dpi, c->rect.roundness);
      c->color = color(src->color);
      // In a group pass the gradient slot carries the frame colour instead.
      c->gradient_color = pass.in_group ? pass.frame_color : _fade(src->gradient_color, l);
      if (pass.in_group) {
        c->frame_thickness = pass.frame_thickness;
        c->influence_margin = pass.margin;
      }
      c->render_flags = flags;
      _set_clip(c->clip_min, c->clip_max, o.clip_rect);
      return;
    }
    case UI_Command_Tag::circle: {
      auto* src = (const UI_Command_Circle*)s.variant.record;
      auto* c = (UI_Command_Circle*)_write<UI_Command_Tag::circle>(e, o.source_location);
      if (!c) return;
      at(src->circle.position, c->circle.position);
      // Only the centre follows the shape's box. The radius is copied as it is, in pixels, scaled
      // by neither the box nor the DPI; the same goes for a line's roundness and a ring's radius
      // and thickness.
      c->circle.radius = src->circle.radius;
      c->color = color(src->color);
      c->render_flags = flags;
      _set_clip(c->clip_min, c->clip_max, o.clip_rect);
      return;
    }
    case UI_Command_Tag::line: {
      auto* src = (const UI_Command_Line*)s.variant.record;
      auto* c = (UI_Command_Line*)_write<UI_Command_Tag::line>(e, o.source_location);
      if (!c) return;
      at(src->line.position_a, c->line.position_a);
      at(src->line.position_b, c->line.position_b);
      c->line.roundness = src->line.roundness;
      c->color = color(src->color);
      c->render_flags = flags;
      margin_own = src->influence_margin;
      c->influence_margin = pass.in_group ? pass.margin : margin_own;
      _set_clip(c->clip_min, c->clip_max, o.clip_rect);
      return;
    }
    case UI_Command_Tag::triangle: {
      auto* src = (const UI_Command_Triangle*)s.variant.record;
      auto* c = (UI_Command_Triangle*)_write<UI_Command_Tag::triangle>(e, o.source_location);
      if (!c) return;
      at(src->triangle.point_a, c->triangle.point_a);
      at(src->triangle.point_b, c->triangle.point_b);
      at(src->triangle.point_c, c->triangle.point_c);
      c->color = color(src->color);
      c->render_flags = flags;
      c->influence_margin = pass.in_group ? pass.margin : src->influence_margin;
      _set_clip(c->clip_min, c->clip_max, o.clip_rect);
      return;
    }
    case UI_Command_Tag::diamond: {
      auto* src = (const UI_Command_Diamond*)s.variant.record;
      auto* c = (UI_Command_Diamond*)_write<UI_Command_Tag::diamond>(e, o.source_location);
      if (!c) return;
      at(src->diamond.center, c->diamond.center);
      c->diamond.half_size[0] = src->diamond.half_size[0] * z[0] / 2;
      c->diamond.half_size[1] = src->diamond.half_size[1] * z[1] / 2;
      c->color = color(src->color);
      c->render_flags = flags;
      _set_clip(c->clip_min, c->clip_max, o.clip_rect);
      return;
    }
    case UI_Command_Tag::ring: {
      auto* src = (const UI_Command_Ring*)s.variant.record;
      auto* c = (UI_Command_Ring*)_write<UI_Command_Tag::ring>(e, o.source_location);
      if (!c) return;
      // Copied whole for the radius, the thickness and the rest, so this must come before the
      // centre is overwritten with its pixel position.
      c->ring = src->ring;
      at(src->ring.center, c->ring.center);
      c->color = color(src->color);
      c->render_flags = flags;
      c->influence_margin = pass.in_group ? pass.margin : src->influence_margin;
      _set_clip(c->clip_min, c->clip_max, o.clip_rect);
      return;
    }
    default:
      return;
  }
}

// The union of a pass's shapes, grown by its margin, within the clip and the
// window, in whole pixels.
Box _group_box(const UI_Block& o, const Pass& pass, float dpi, const float window[2]) {
  Box box = _empty_box();
  for (const UI_Free_Shape* s = o.free_shapes; s; s = s->next_shape) {
    if (!_shape_kind_drawn(s->variant.tag, true)) continue;
    float b[2], z[2];
    _shape_box(*s, o, pass, b, z);
    // One pixel beyond the margin, as the extents in _command_extent also have.
    float g = pass.margin + 1;
    switch (s->variant.tag) {
      case UI_Command_Tag::rect: {
        auto* r = (const UI_Command_Rect*)s->variant.record;
        // The same mapping from fractions to pixels as in _emit_shape. If the two drift apart,
        // shapes get cut off at the group's edge.
        float c[2] = {b[0] + r->rect.center_position[0] * z[0], b[1] + r->rect.center_position[1] * z[1]};
        float h[2] = {r->rect.half_size[0] * z[0] / 2, r->rect.half_size[1] * z[1] / 2};
        // Again the first corner stands for all four, here scaled by the DPI because it comes from
        // the shape and not from a written record.
        float rg = g + 2 * (float)s->corner_roundness[0] * dpi;
        _grow(&box, c[0] - h[0] - rg, c[1] - h[1] - rg, c[0] + h[0] + rg, c[1] + h[1] + rg);
        break;
      }
      case UI_Command_Tag::line: {
        auto* r = (const UI_Command_Line*)s->variant.record;
        float p[4] = {b[0] + r->line.position_a[0] * z[0], b[1] + r->line.position_a[1] * z[1],
                      b[0] + r->line.position_b[0] * z[0], b[1] + r->line.position_b[1] * z[1]};
        _points_extent(&box, p, 2, g + r->line.roundness);
        break;
      }
      case UI_Command_Tag::triangle: {
        auto* r = (const UI_Command_Triangle*)s->variant.record;
        const float* q = r->triangle.point_a;
        float p[6];
        for (int i = 0; i < 3; i++) {
          p[2 * i] = b[0] + q[2 * i] * z[0];
          p[2 * i + 1] = b[1] + q[2 * i + 1] * z[1];
        }
        _points_extent(&box, p, 3, g);
        break;
      }
      case UI_Command_Tag::ring: {
        auto* r = (const UI_Command_Ring*)s->variant.record;
        float p[2] = {b[0] + r->ring.center[0] * z[0], b[1] + r->ring.center[1] * z[1]};
        _points_extent(&box, p, 1, g + r->ring.radius + r->ring.thickness);
        break;
      }
      default:
        break;
    }
  }
  // Clipping comes before the rounding, so a clip edge at a fraction still keeps the whole pixel
  // it crosses.
  _intersect_clip(&box, o.clip_rect.min, o.clip_rect.max);
  return _pixel_box(box, window);
}

void _group_pass(Emitter* e, const UI_Block& o, float dpi, float l, uint8_t flags, UI_Shape_Group_Operation op,
                 const Pass& pass, float range, float spread, float strength) {
  Box box = _group_box(o, pass, dpi, e->w->size);
  // Returning before the opening record is written leaves no pair to close.
  if (_box_empty(box)) return;
  auto* g = (UI_Command_Group*)_write<UI_Command_Tag::group>(e, o.source_location);
  if (!g) return;
  g->rect = _rect_of_box(box);
  // The clip is the group's own box, already cut to the block's clip, so a surrounding barrier
  // measures exactly this area.
  g->clip_min[0] = box.min[0], g->clip_min[1] = box.min[1];
  g->clip_max[0] = box.max[0], g->clip_max[1] = box.max[1];
  g->color = pass.color;
  g->frame_color = pass.frame_color;
  g->frame_thickness = pass.frame_thickness;
  // Hatching and marching ants belong to the painted frame, so shadow and glow passes drop them,
  // and the shapes below take over the same value.
  g->render_flags = op == UI_Shape_Group_Operation::paint ? flags : 0;
  g->operation = op;
  g->effect_range = range;
  g->effect_spread = spread;
  g->effect_strength = strength;
  for (const UI_Free_Shape* s = o.free_shapes; s; s = s->next_shape) {
    _emit_shape(e, o, *s, dpi, l, g->render_flags, pass);
  }
  // Flagged as closing, so it may use the reserved room and is still tried when the shapes above
  // have filled the buffer.
  auto* close = (UI_Command_Group*)_write<UI_Command_Tag::group>(e, o.source_location, true);
  if (!close) return;
  // The copy overwrites the new header as well, whose record pointer would then lead to the
  // opening record; the next line points it back to this one. `begin` is true on this second
  // record and false on the first.
  std::memcpy((void*)close, g, sizeof *close);
  close->header.variant.record = close;
  close->begin = true;
}

// Draws the block's shapes as merged groups, up to five passes in a fixed order: drop shadow,
// outer glow, fill and frame, inner glow, then a frame held back for the inner glow. Each pass
// writes all shapes again in its own colour.
void _painted_group(Emitter* e, const UI_Block& o, float dpi, float l, uint8_t flags) {
  if (!o.free_shapes) return;
  uint32_t bf = o.layout.flags;
  const UI_Shape_Group_Glow& glow = o.group_glow;
  const UI_Shape_Group_Shadow& shadow = o.group_drop_shadow;
  // A glow without range, strength or alpha is dropped here, which also lets the frame go back
  // into the ordinary paint pass.
  bool glowing = (bf & ui_block_group_glow) && glow.range > 0 && glow.strength > 0 && _alpha(glow.color) != 0;
  bool inner = glowing && glow.inner;
  UI_Shape_Group_Paint paint = o.shape_group_paint;
  bool paints_fill = paint == UI_Shape_Group_Paint::fill || paint == UI_Shape_Group_Paint::fill_and_frame;
  bool paints_frame = paint == UI_Shape_Group_Paint::frame || paint == UI_Shape_Group_Paint::fill_and_frame;
  float thickness = (float)o.style.frame_thickness * dpi;
  UI_Color fill = _fade(o.style.colors[(int)UI_Color_Type::fill], l);
  UI_Color frame = _fade(o.style.colors[(int)UI_Color_Type::frame], l);

  if ((bf & ui_block_group_drop_shadow) && _alpha(shadow.color) != 0) {
    float spread = shadow.spread * dpi;
    float softness = std::fmax(shadow.softness * dpi, 0.0f);
    // Half the softness falls outside the edge: spread 4 and softness 6 give a margin of 4 + 3 =
    // 7. A negative spread does not reduce the margin, so -4 with softness 6 still gives 3.
    Pass p = {true, _fade(shadow.color, l), 0, 0, std::fmax(spread, 0.0f) + softness / 2,
              {shadow.offset[0] * dpi, shadow.offset[1] * dpi}};
    _group_pass(e, o, dpi, l, flags, UI_Shape_Group_Operation::shadow, p, softness, spread, 1);
  }
  if (glowing && !inner) {
    Pass p = {true, _fade(glow.color, l), 0, 0, glow.range * dpi, {0, 0}};
    _group_pass(e, o, dpi, l, flags, UI_Shape_Group_Operation::glow, p, glow.range * dpi, 0, glow.strength);
  }
  // With an inner glow and a frame but no fill there is nothing to paint yet; the last pass below
  // draws that frame.
  if (paint != UI_Shape_Group_Paint::none && (!inner || paint != UI_Shape_Group_Paint::frame)) {
    bool with_frame = paints_frame && !inner;
    Pass p = {true, paints_fill ? fill : 0, with_frame ? frame : 0, with_frame ? thickness : 0, 0, {0, 0}};
    _group_pass(e, o, dpi, l, flags, UI_Shape_Group_Operation::paint, p, 0, 0, 0);
  }
  if (inner) {
    // The margin stays 0, so the glow's range does not widen the group's box.
    Pass p = {true, _fade(glow.color, l), 0, 0, 0, {0, 0}};
    _group_pass(e, o, dpi, l, flags, UI_Shape_Group_Operation::inner_glow, p, glow.range * dpi, 0, glow.strength);
  }
  if (inner && paints_frame) {
    // Written after the inner glow so that the glow does not cover the frame.
    Pass p = {true, 0, frame, thickness, 0, {0, 0}};
    _group_pass(e, o, dpi, l, flags, UI_Shape_Group_Operation::paint, p, 0, 0, 0);
  }
}

UI_Command_Rect* _rect(Emitter* e, const UI_Block& o, const UI_Shape_Rect& r, UI_Color color, uint8_t flags) {
  auto* c = (UI_Command_Rect*)_write<UI_Command_Tag::rect>(e, o.source_location);
  if (!c) return nullptr;
  c->rect = r;
  c->color = color;
  c->render_flags = flags;
  _set_clip(c->clip_min, c->clip_max, o.clip_rect);
  return c;
}

// Insets a rectangle by its frame: half size 50 and corner 8 with a thickness of 2 give 48 and 6.
// The last corner converted is remembered in the emitter, so four equal corners cost one
// conversion.
UI_Shape_Rect _shrunk(Emitter* e, UI_Shape_Rect r, float thickness) {
  r.half_size[0] -= thickness;
  r.half_size[1] -= thickness;
  for (UI_Half& h : r.roundness) {
    if (h.bits == 0 && thickness > 0) continue;  // a square corner stays square
    if (h.bits == e->shrunk_from && thickness == e->shrunk_by) {
      h.bits = e->shrunk_to;
      continue;
    }
    // The key is stored before `h` is overwritten, or the result would be remembered under itself.
    e->shrunk_from = h.bits;
    e->shrunk_by = thickness;
    h = std::fmax((float)h - thickness, 0.0f);
    e->shrunk_to = h.bits;
  }
  return r;
}

// A text block: its background, then one glyph record per shaped glyph,
// left-aligned and centred vertically on the font's ascender and descender.
// False when the text cannot be shaped: the block then draws nothing.
bool _emit_text(Emitter* e, const UI_Block& o, const UI_Shape_Rect& whole, UI_Color fill, UI_Color color, float dpi,
                uint8_t flags) {
  UI_Shaped_Glyphs run;
  if (!ui_text_shape_in_window(e->ui, e->w->id, o.font_index, o.text, o.text_length, &run)) return false;
  _rect(e, o, whole, fill, flags);  // even when the fill is clear
  const UI_Font_Table* table = e->ui->fonts;
  const Font& font = table->fonts[o.font_index];
  float pixels = o.text_size * dpi;
  float scale = font_scale_for_pixel_height(&font, pixels);
  // Only the starting point is rounded. The advances below add up unrounded, so spacing does not
  // drift over a long run.
  float pen = ui_round_pixels(o.final_position[0]);
  // With scale 0.02, ascender 800 and descender -200 the text is 20 high. In a block 30 high that
  // leaves 5 above it, so the baseline sits 16 + 5 = 21 below the block's top.
  float baseline = ui_round_pixels(scale * (float)font.ascender + o.final_position[1] +
                                   (o.final_size[1] - scale * (float)(font.ascender - font.descender)) / 2);
  // How far the block reaches past the right edge of its clip; positive means the end of the text
  // may be cut off.
  float overflow = o.final_position[0] + o.final_size[0] - o.clip_rect.max[0];
  int32_t scaled_font = o.font_index;  // a run's glyphs nearly all come from its own font
  float scaled = scale;
  for (int32_t i = 0; i < run.count && !e->full; i++) {
    const Shaped_Glyph& g = run.glyphs[i];
    if (g.font_index < 0 || g.font_index >= table->count) continue;
    // A run can hold glyphs from another font, whose units differ, so the scale is worked out
    // again whenever the font changes.
    if (g.font_index != scaled_font) {
      scaled_font = g.font_index;
      scaled = font_scale_for_pixel_height(&table->fonts[g.font_index], pixels);
    }
    float s = scaled;
    Glyph_Metrics m = _glyph_metrics(e, g.font_index, g.glyph_index, s);
    if (m.has_box) {
      const int32_t* fixed = m.fixed;
      int32_t bx0 = m.corner[0], by0 = m.corner[1];
      // Pixel position of the bitmap's top left corner. The vertical offset is subtracted because
      // it is measured upward from the baseline.
      float at[2] = {pen + (float)g.offset[0] * s + (float)bx0, baseline - (float)g.offset[1] * s + (float)by0};
      float origin[2] = {std::floor(at[0]), std::floor(at[1])};
      float fraction[2] = {at[0] - origin[0], at[1] - origin[1]};
      // A position of 10.25 splits into origin 10 and fraction 0.25. The shifted bitmap then
      // spills into one more column, so 16 texels become 17; a fraction of 0 adds none.
      int32_t texels[2] = {m.whole[0] + (int32_t)std::ceil(fraction[0]), m.whole[1] + (int32_t)std::ceil(fraction[1])};
      // Glyphs wholly outside the window get no record, but the pen still moves past them, so the
      // visible ones keep their places.
      bool inside = origin[0] < e->w->size[0] && origin[1] < e->w->size[1] && origin[0] + (float)texels[0] > 0 &&
                    origin[1] + (float)texels[1] > 0;
      if (texels[0] > 0 && texels[1] > 0 && inside) {
        auto* c = (UI_Command_Glyph*)_write<UI_Command_Tag::glyph>(e, o.source_location);
        if (c) {
          Box box = {{origin[0], origin[1]}, {origin[0] + (float)texels[0], origin[1] + (float)texels[1]}};
          c->rect = _rect_of_box(box);
          c->color = color;
          if (overflow > 0) {
            c->fade_edge = o.clip_rect.max[0];
            // The fade widens with the overflow instead of appearing at once: 16 pixel text that
            // is 4 over fades across 12, and from 8 over it stays at 1.5 * 16 = 24.
            c->fade_width = std::fmin(1.5f * pixels, 3 * overflow);
          }
          c->font_index = g.font_index;
          c->glyph_index = g.glyph_index;
          c->offset_in_subpixels[0] = fraction[0];
          c->offset_in_subpixels[1] = fraction[1];
          c->size_in_subpixels[0] = fixed[0];
          c->size_in_subpixels[1] = fixed[1];
          c->size_in_texels[0] = texels[0];
          c->size_in_texels[1] = texels[1];
          _set_clip(c->clip_min, c->clip_max, o.clip_rect);
          e->w->glyph_command_count++;
        }
      }
    }
    // Outside the box test, so glyphs with nothing to draw, such as spaces, still take up their
    // width.
    pen += (float)g.advance_x * s;
  }
  return true;
}

// A block's own commands (not its children's), at opacity `l`.
void _emit_block(Emitter* e, uint32_t index, float l) {
  UI_Block& o = e->B[index];
  // An unset scale of 0 counts as 1, so such a block does not collapse.
  float dpi = o.layout.dpi_scale > 0 ? o.layout.dpi_scale : 1;
  uint8_t flags = (uint8_t)(((o.layout.flags & ui_block_hatched_frame) ? ui_render_hatched_frame : 0) |
                            ((o.layout.flags & ui_block_marching_ants) ? ui_render_marching_ants : 0));

  // Done before the early returns below, so a block that is clipped away this frame still leaves
  // resolved shapes for the next one to ease from.
  for (UI_Free_Shape* s = o.free_shapes; s; s = s->next_shape) {
    if (s->layout_resolved) continue;
    _layout_free_shape(s, o, dpi);
    _animate_free_shape(e->ui, s, o);
  }

  if (o.shape_group_paint != UI_Shape_Group_Paint::none ||
      (o.layout.flags & (ui_block_group_glow | ui_block_group_drop_shadow))) {
    // A painted group replaces the block's ordinary drawing: its background, text, shader and
    // custom draw callback are passed over.
    _painted_group(e, o, dpi, l, flags);
    return;
  }

  const float* p = o.final_position;
  const float* z = o.final_size;
  const UI_Clip_Rect& clip = o.clip_rect;
  // A block that merely touches the clip's edge is kept. One that is skipped does not get its
  // custom draw callback called either.
  if (p[0] > clip.max[0] || p[1] > clip.max[1] || p[0] + z[0] < clip.min[0] || p[1] + z[1] < clip.min[1]) return;

  UI_Shape_Rect whole = {};
  whole.half_size[0] = z[0] / 2;
  whole.half_size[1] = z[1] / 2;
  whole.center_position[0] = p[0] + whole.half_size[0];
  whole.center_position[1] = p[1] + whole.half_size[1];
  _scaled_corners(o.style.corner_roundness, dpi, whole.roundness);

  int32_t t = o.style.frame_thickness;
  float thickness = (float)t * dpi;
  UI_Color fill = _fade(o.style.colors[(int)UI_Color_Type::fill], l);
  UI_Color gradient = _fade(o.style.colors[(int)UI_Color_Type::gradient], l);
  UI_Color frame = _fade(o.style.colors[(int)UI_Color_Type::frame], l);
  UI_Color frame_gradient = _fade(o.style.colors[(int)UI_Color_Type::frame_gradient], l);

  UI_Color text_color = _fade(o.style.colors[(int)UI_Color_Type::text], l);
  const UI_Font_Table* fonts = e->ui->fonts;
  // Text that has faded to alpha 0 does not enter here, so the block goes on to the ordinary path
  // and can still draw its fill and frame.
  if (o.text && o.text_length > 0 && fonts && o.font_index >= 0 && o.font_index < fonts->count &&
      _alpha(text_color) != 0) {
    _emit_text(e, o, whole, fill, text_color, dpi, flags);
    // Text blocks end here even when shaping failed, so they get no frame, free shapes or custom
    // draw callback.
    return;
  }
  if (o.layout.flags & ui_block_custom_shader) {
    auto* c = (UI_Command_Custom_Shader*)_write<UI_Command_Tag::custom_shader>(e, o.source_location);
    if (c) {
      // The shader's area stops at the inner edge of the frame, which is written as a rectangle of
      // its own below.
      c->rect = t < 1 ? whole : _shrunk(e, whole, thickness);
      c->color = fill;
      c->render_flags = flags;
      _set_clip(c->clip_min, c->clip_max, clip);
      c->shader_id = o.custom_shader_id;
      std::memcpy(c->shader_data, o.custom_shader_data, sizeof c->shader_data);
      c->shader_samples = o.custom_shader_samples;
      c->shader_sample_count = o.custom_shader_sample_count;
      std::memcpy(c->shader_noise_data, o.custom_shader_noise_data, sizeof c->shader_noise_data);
      // A negative count must not get here: cast to unsigned it would blow up the window's total.
      if (o.custom_shader_sample_count > 0) e->w->custom_shader_sample_count += (uint64_t)o.custom_shader_sample_count;
    }
    if (t >= 1 && _alpha(frame) != 0) {
      if (UI_Command_Rect* r = _rect(e, o, whole, frame, flags)) r->frame_thickness = thickness;
    }
  } else {
    bool shapes = o.free_shapes != nullptr;
    // Either end of the gradient is enough, so a clear fill that runs into a visible colour is
    // still drawn.
    bool filled = _alpha(fill) != 0 || _alpha(gradient) != 0;
    if (filled) {
      // The inset makes room for the frame rectangle written further down. A block with free
      // shapes gets no such frame, so its fill keeps the full size.
      UI_Command_Rect* r = _rect(e, o, t < 1 || shapes ? whole : _shrunk(e, whole, thickness), fill, flags);
      if (r) {
        r->gradient_color = gradient;
        r->gradient_direction = o.style.gradient_direction;
        r->texture_id = o.texture_id;
        std::memcpy(r->uv_min, o.texture_uv_min, sizeof r->uv_min);
        std::memcpy(r->uv_max, o.texture_uv_max, sizeof r->uv_max);
        // A negative thickness is passed on in the fill itself: -2 at a scale of 1.5 gives -3.
        // From 1 up the fill gets 0, because the frame is a record of its own.
        r->frame_thickness = t < 1 && !shapes ? std::fmin(thickness, 0.0f) : 0;
        r->shader_id = o.custom_shader_id;
      }
    }
    if (shapes) {
      // A zeroed pass means no group and no offset, so the shapes keep their own colours and
      // margins.
      Pass own = {};
      for (const UI_Free_Shape* s = o.free_shapes; s; s = s->next_shape) _emit_shape(e, o, *s, dpi, l, flags, own);
    } else if (t >= 1 && _alpha(frame) != 0) {
      if (UI_Command_Rect* r = _rect(e, o, whole, frame, flags)) {
        r->frame_thickness = thickness;
        r->gradient_color = frame_gradient;
        r->gradient_direction = o.style.frame_gradient_direction;
      }
    }
  }
  // Called after the block's own records and before its children's, so whatever it pushes lands
  // between them in the stream.
  if (o.custom_draw && !e->full) o.custom_draw(e->ui, &o, o.custom_draw_data);
}

bool _inside_barrier(const UI_Block* B, uint32_t root) {
  // Starts at the parent, so a root that is itself a barrier does not count as inside one and is
  // still walked from the window's list.
  for (uint32_t i = B[root].parent; i; i = B[i].parent) {
    if (B[i].layout.flags & ui_block_alpha_barrier) return true;
  }
  return false;
}

// Declared early because _walk_root and _barrier call each other. The recursion ends after one
// barrier: while e->barrier is set, further barrier blocks are written as ordinary blocks.
void _walk_root(Emitter* e, uint32_t root);

// A barrier block: its subtree and the roots below it between an opening
// and a closing barrier around the union of what they wrote.
void _barrier(Emitter* e, uint32_t index) {
  UI_Block* B = e->B;
  UI_Context* ui = e->ui;
  auto* open = (UI_Command_Alpha_Barrier*)_write<UI_Command_Tag::alpha_barrier>(e, B[index].source_location);
  if (!open) return;
  // Taken after the opening record, so the measurement below covers the contents alone.
  uint64_t start = ui->command_write_position;
  // Makes the opacity walks stop at this block. Its own opacity and that of its ancestors go into
  // the closing record, and would otherwise be applied twice.
  e->barrier = index;
  _emit_block(e, index, 1);  // its own opacity is the closing record's
  for (uint32_t c = B[index].first; c; c = B[c].next) {
    // Children with a root order are left to the sorted list below, or they would be drawn twice.
    if (B[c].root_order == 0) _walk_root(e, c);
  }
  // The second half of the scratch lists. _emit_window may still be going through the first half,
  // so that must not be overwritten.
  uint32_t* list = e->lists + 2 * UI_DRAW_LIST_MAX;
  uint32_t count = ui_draw_list_append(B, index, list, list + UI_DRAW_LIST_MAX);
  for (uint32_t r = 0; r < count; r++) {
    // The list holds the barrier block itself too, which has already been written above.
    if (list[r] != index) _walk_root(e, list[r]);
  }
  e->barrier = 0;

  Box box = _empty_box();
  // Steps through the packed records by their stored size. Records pushed by custom draw callbacks
  // are measured too, because they are in the same range.
  for (uint64_t at = start; at < ui->command_write_position;) {
    auto* c = (const UI_Command*)(ui->command_stream + at);
    Box b = _command_extent(c);
    if (!_box_empty(b)) _grow(&box, b.min[0], b.min[1], b.max[0], b.max[1]);
    at += (uint64_t)c->size;
  }
  // An empty union still holds infinities, which would turn into NaN in _rect_of_box, so it
  // becomes a zero box. The second test is for contents that fall empty once cut to the window.
  box = _box_empty(box) ? Box{} : _pixel_box(box, e->w->size);
  if (_box_empty(box)) box = Box{};
  open->rect = _rect_of_box(box);
  auto* close = (UI_Command_Alpha_Barrier*)_write<UI_Command_Tag::alpha_barrier>(e, B[index].source_location, true);
  if (!close) return;
  close->rect = open->rect;
  // The product from this block up to the top, which the contents were written without.
  close->opacity = _opacity(B, index, 0);
  close->begin = true;
}

// Depth-first in creation order, skipping nested roots with their subtrees.
// The opacities of the blocks on the path down are kept as the walk goes,
// so a block's opacity is not a walk up its parents.
void _walk_root(Emitter* e, uint32_t root) {
  constexpr int32_t LEVELS = 4 * UI_PARENT_STACK_MAX;  // any deeper walk up their parents
  UI_Block* B = e->B;
  float levels[LEVELS];
  int32_t depth = 0;
  auto after = [&](uint32_t n) -> uint32_t {
    // Finds the next block after the whole subtree of `n`: its sibling, or that of the nearest
    // ancestor that has one. It stops at `root`, so the root's own siblings are not visited.
    while (n != root) {
      if (B[n].next) return B[n].next;
      n = B[n].parent;
      depth--;
    }
    return 0;
  };
  // the opacity of `n` at `depth`, from its parent's one level up
  auto opacity = [&](uint32_t n) -> float {
    // A root may be nested under faded blocks that are not on this path, so its opacity needs the
    // full walk; there is also no level above it to read.
    if (depth == 0) return _opacity(B, n, e->barrier);
    // Levels past the array are not stored. At depth LEVELS the parent is still in the last slot,
    // so only deeper blocks need the walk.
    if (depth > LEVELS) return _opacity(B, n, e->barrier);
    return _opacity_below(B, n, levels[depth - 1], e->barrier);
  };
  uint32_t n = root;
  while (n && !e->full) {
    bool descend = true;
    float l = opacity(n);
    // Overwrites what an earlier branch left at this depth, so the slots above `n` always belong
    // to its own ancestors.
    if (depth < LEVELS) levels[depth] = l;
    if ((B[n].layout.flags & ui_block_alpha_barrier) && !e->barrier) {
      _barrier(e, n);
      // _barrier has written the subtree already, so the walk goes on behind it.
      descend = false;
    } else {
      _emit_block(e, n, l);
    }
    uint32_t next = 0;
    if (descend && B[n].first) {
      next = B[n].first;
      // Raised before nested roots are skipped below, because `after` counts down from this depth
      // when it climbs back.
      depth++;
    } else {
      next = after(n);
    }
    while (next && B[next].root_order != 0) next = after(next);
    n = next;
  }
}

void _emit_window(Emitter* e) {
  UI_Context* ui = e->ui;
  UI_Window* w = e->w;
  w->glyph_command_count = 0;
  w->custom_shader_sample_count = 0;
  // The window's records are the bytes from here to end_command_byte, as offsets into the stream.
  // Windows are written one after the other, so their ranges do not overlap.
  w->begin_command_byte = ui->command_write_position;
  uint64_t first = ui->command_count;
  if (w->root_block && w->root_block < ui->blocks.count) {
    uint32_t* list = e->lists;
    uint32_t count = ui_draw_list_append(e->B, w->root_block, list, list + UI_DRAW_LIST_MAX);
    for (uint32_t r = 0; r < count && !e->full; r++) {
      // Roots below a barrier are left out, since _barrier draws them between its two records.
      if (!_inside_barrier(e->B, list[r])) _walk_root(e, list[r]);
    }
  }
  w->end_command_byte = ui->command_write_position;
  // Taken as a difference, since the context's count runs on over all windows.
  w->command_count = (int32_t)(ui->command_count - first);
}

}  // namespace

bool ui_draw_init(UI_Context* ui) {
  for (Arena& a : ui->command_buffers) {
    if (!arena_init(&a, UI_COMMAND_BUFFER_BYTES, 64 << 10)) return false;
  }
  // Room for four lists, pushed right away as the arena's first allocation. They therefore begin
  // at its base, which is where ui_draw_frame takes them from.
  size_t bytes = 4 * UI_DRAW_LIST_MAX * sizeof(uint32_t);
  return arena_init(&ui->draw_scratch, bytes, bytes) && arena_push_array<uint32_t>(&ui->draw_scratch, 4 * UI_DRAW_LIST_MAX);
}

void ui_draw_fini(UI_Context* ui) {
  for (Arena& a : ui->command_buffers) arena_destroy(&a);
  arena_destroy(&ui->draw_scratch);
  // The stream points into a buffer that was just released, so it must not be left behind.
  ui->command_stream = nullptr;
}

void ui_draw_frame(UI_Context* ui, bool draw) {
  // The two buffers take turns, so the previous frame's free shapes are still there for
  // _animate_free_shape to ease from.
  Arena* arena = &ui->command_buffers[ui->frame_index & 1];
  ui->command_write_position = 0;
  ui->command_count = 0;
  // Free shapes added this frame already lie at the front of the buffer, so the stream starts at
  // the current position rather than at the base.
  ui->command_stream = arena->base ? arena->base + arena->position : nullptr;
  if (!draw || !ui->command_stream || !ui->draw_scratch.base) {
    // Nothing from an earlier frame may look current.
    for (int32_t i = 0; i < ui->window_count; i++) {
      UI_Window& w = ui->windows[i];
      w.begin_command_byte = w.end_command_byte = 0;
      w.command_count = w.glyph_command_count = 0;
      w.custom_shader_sample_count = 0;
    }
    return;
  }
  ui->profile_begin("Draw commands per Window", 24, UI_Source_Location::current());
  Glyph_Metrics metrics[GLYPH_METRICS_SLOTS];
  // No glyph is looked up with a negative font index, so an empty slot cannot match by accident.
  for (Glyph_Metrics& m : metrics) m.font_index = -1;
  // One emitter serves all windows, so the caches carry over, and once the buffer is full the
  // remaining windows get empty ranges.
  Emitter e = {ui, ui->blocks.data, nullptr, arena, false, 0, (uint32_t*)ui->draw_scratch.base, 0, 0, NAN, metrics};
  for (int32_t i = 0; i < ui->window_count; i++) {
    UI_Window& w = ui->windows[i];
    if (!(w.flags & ui_window_visible_this_frame)) continue;
    e.w = &w;
    _emit_window(&e);
  }
  ui->profile_end();
}

// The windows' byte ranges count from this pointer. It is null when there is no buffer.
const uint8_t* ui_command_stream(const UI_Context* ui) { return ui->command_stream; }

void* ui_command_push(UI_Context* ui, UI_Command_Tag tag, const UI_Source_Location& location) {
  // The tag is checked here because it indexes the size table. The stream is null until
  // ui_draw_frame has set it, and again after ui_draw_fini.
  if ((int64_t)tag <= 0 || (int64_t)tag >= UI_COMMAND_TAG_COUNT || !ui->command_stream) return nullptr;
  Arena* arena = &ui->command_buffers[ui->frame_index & 1];
  // A throwaway emitter is enough: the write position sits in the arena and the counts on the
  // context, so the record falls in line behind the last one. The caller gets it zeroed apart from
  // the header, or null when there is no room.
  Emitter e = {ui, ui->blocks.data, nullptr, arena, false, 0, nullptr, 0, 0, NAN, nullptr};
  return _write(&e, tag, location, false);
}

UI_Free_Shape* ui_free_shape_add(UI_Context* ui, UI_Block* block, UI_Command_Tag tag) {
  if (!block || (int64_t)tag <= 0 || (int64_t)tag >= UI_COMMAND_TAG_COUNT) return nullptr;
  // The shape and its source record are one allocation, with the record directly behind the shape.
  size_t size = sizeof(UI_Free_Shape) + (size_t)UI_COMMAND_SIZES[(int64_t)tag];
  // Taken from this frame's command buffer, so shapes use up room that draw records would have
  // had.
  auto* s = (UI_Free_Shape*)arena_push_zero(&ui->command_buffers[ui->frame_index & 1], size, 8);
  if (!s) {
    ui_fault(ui, ui_fault_commands_full, "The frame's draw commands do not fit their 8 MiB; the rest is not drawn");
    return nullptr;
  }
  auto* record = (UI_Command*)(s + 1);
  ui_command_header_init(record, tag, block->source_location);
  s->variant = {record, tag};
  // `link` points at the pointer to fill in, so an empty list and a tail are handled alike. The
  // loop then steps over shapes that were linked behind the remembered last one.
  UI_Free_Shape** link = block->free_shapes_last ? &block->free_shapes_last->next_shape : &block->free_shapes;
  while (*link) link = &(*link)->next_shape;
  *link = s;
  block->free_shapes_last = s;
  return s;
}

// Collects `root` and the nested roots below it, sorted by root order. Despite the name it writes
// from the start of `list`. Both arrays need room for UI_DRAW_LIST_MAX entries.
uint32_t ui_draw_list_append(const UI_Block* B, uint32_t root, uint32_t* list, uint32_t* scratch) {
  uint32_t count = 0;
  ui_walk(
      const_cast<UI_Block*>(B), root,
      [&](uint32_t i) {
        if (i != root && B[i].root_order == 0) return;
        // Roots beyond the limit are left out rather than written past the end.
        if (count < UI_DRAW_LIST_MAX) {
          list[count++] = i;
        }
      },
      [](uint32_t) {});
  // A merge sort from the bottom up: runs of 1, 2, 4 and so on are merged from one array into the
  // other, and the two swap roles after each pass.
  uint32_t* from = list;
  uint32_t* to = scratch;
  for (uint32_t width = 1; width < count; width *= 2) {
    for (uint32_t lo = 0; lo < count; lo += 2 * width) {
      uint32_t mid = std::min(lo + width, count), hi = std::min(lo + 2 * width, count);
      // The right run is taken only when its order is strictly smaller, so roots of equal order
      // keep the order in which the walk met them.
      uint32_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) to[k++] = B[from[j]].root_order < B[from[i]].root_order ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    std::swap(from, to);
  }
  // An odd number of passes leaves the result in the scratch array: two entries take one pass and
  // are copied back, three take two and are already in place.
  if (from != list) std::memcpy(list, from, count * sizeof(uint32_t));
  return count;
}
