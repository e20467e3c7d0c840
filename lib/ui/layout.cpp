// The layouter: sizes, then positions with their animation, then clip
// rectangles, each pass a walk over the block links with fixed stacks (no
// recursion), so any depth of tree is safe.

#include <cmath>
#include <cstring>

#include "lib/ui/layout_internal.h"

namespace {

using Accumulator = UI_Layout_Accumulator;

// Both are indexed by axis, 0 for x and 1 for y. Resolved means the size is settled; cached means
// it has also been added to the totals of the parent's run, which must happen only once.
constexpr uint8_t RESOLVED[2] = {ui_layouter_size_x_resolved, ui_layouter_size_y_resolved};
constexpr uint8_t CACHED[2] = {ui_layouter_size_x_cached, ui_layouter_size_y_cached};

struct Pass {
  UI_Context* ui;
  UI_Block* B;
};

// A limit of zero or less is no limit. The minimum is applied last and so wins a conflict: 50 with
// a maximum of 40 and a minimum of 60, at scale 1, becomes 40 and then 60.
float _limits(const UI_Size& s, float dpi, float v) {
  if (s.maximum > 0) v = std::fmin(v, ui_round_pixels(s.maximum * dpi));
  if (s.minimum > 0) v = std::fmax(v, ui_round_pixels(s.minimum * dpi));
  return v;
}

float _scaled(float value, float dpi, bool subpixel) {
  float v = value * dpi;
  return subpixel ? v : ui_round_pixels(v);
}

float _inner(const UI_Block& b, int axis) { return b.final_size[axis] - 2 * b.layout.margin[axis]; }

int _direction_axis(const UI_Block& b) { return b.layout.layout_direction == UI_Layout_Direction::vertical ? 1 : 0; }

// Moves by the share `f` of the way left: from 100 towards 200 with 0.25 gives 125. Such steps
// alone would creep up on the target without end, so a result within `snap` of it becomes the
// target.
float _ease(float previous, float target, float f, float snap) {
  float v = target * f + previous * (1 - f);
  return std::fabs(v - target) <= snap ? target : v;
}

const UI_Block* _previous(UI_Context* ui, const UI_Block& b) {
  if (b.id == 0 || b.style.animation_flags == 0) return nullptr;
  return ui_block_by_id(ui, b.id);
}

// Stores the eased size, not the target, so totals and positions worked out from it follow the
// animation frame by frame.
void _store_size(UI_Context* ui, UI_Block& b, int axis, float target) {
  uint32_t flags = b.style.animation_flags;
  uint32_t mine = axis ? ui_animate_size_y : ui_animate_size_x;
  const UI_Block* prev = (flags & (ui_animate_size | mine)) ? _previous(ui, b) : nullptr;
  if (prev) {
    float f = ui_animation_factor(ui->dt, (float)b.style.animation_alphas[ui_alpha_size]);
    target = _ease(prev->final_size[axis], target, f, 0.5f);
  }
  b.final_size[axis] = target;
}

// Adds a block's size to the run of its level when it takes part in it.
void _count(Accumulator* a, const UI_Block& parent, UI_Block& b, int axis) {
  // Only auto-positioned blocks shape the run. Heights 20 and 30 with widths 80 and 60 in a
  // vertical parent give a main total of 50 and a cross of 80.
  if (!a || b.layout.position[axis].type != UI_Position_Type::auto_) return;
  if (_direction_axis(parent) == axis) {
    a->main += b.final_size[axis];
  } else {
    a->cross = std::fmax(a->cross, b.final_size[axis]);
  }
  b.layouter_flags |= CACHED[axis];
}

// Scales the margins in place, so the flag is needed: the size walk can visit a block several
// times and would multiply them again. `dpi_scale` must be set before the call.
void _touch(UI_Block& b) {
  if (b.layouter_flags & ui_layouter_touched) return;
  b.layout.margin[0] *= b.layout.dpi_scale;
  b.layout.margin[1] *= b.layout.dpi_scale;
  b.layouter_flags |= ui_layouter_touched;
}

}  // namespace

float ui_round_pixels(float value) { return std::nearbyint(value); }

// The share of the remaining distance to cover in `dt`, with a polynomial in place of exp. With
// `dt` equal to the half-life, x is about 0.693, the polynomial about 2.002 and the factor about
// 0.5. No elapsed time gives 0. The small addend avoids a division by zero, and a half-life of 0
// gives a factor near 1 at ordinary frame times.
float ui_animation_factor(double dt, float half_life) {
  double x = dt * 0.6931472 / ((double)half_life + 0.00001);
  return (float)(1 - 1 / (1 + x + 0.48 * x * x + 0.235 * x * x * x));
}

bool ui_layout_scratch_init(UI_Context* ui) {
  size_t levels = UI_STACK_LEVELS;
  size_t bytes = levels * (sizeof(Accumulator) + sizeof(float) + sizeof(UI_Clip_Rect) + 2 * sizeof(uint32_t) +
                           sizeof(float)) +
                 6 * 64;
  if (!arena_init(&ui->scratch, bytes, bytes)) return false;
  ui->accumulators = arena_push_array<Accumulator>(&ui->scratch, levels);
  ui->cursors = arena_push_array<float>(&ui->scratch, levels);
  ui->clips = arena_push_array<UI_Clip_Rect>(&ui->scratch, levels);
  ui->roots = arena_push_array<uint32_t>(&ui->scratch, levels);
  ui->roots_sorted = arena_push_array<uint32_t>(&ui->scratch, levels);
  ui->opacities = arena_push_array<float>(&ui->scratch, levels);
  return ui->accumulators && ui->cursors && ui->clips && ui->roots && ui->roots_sorted && ui->opacities;
}

namespace {

// Sizes that depend on the parent; true when the block must be visited
// again once its siblings are known.
bool _parent_dependant(UI_Context* ui, UI_Block* B, UI_Block& b, Accumulator* a, int axis) {
  ui_zone_begin(ui, "resolve_size_parent_dependant", 29);
  const UI_Block& p = B[b.parent];
  const UI_Size& s = b.layout.size[axis];
  float dpi = b.layout.dpi_scale;
  bool along = _direction_axis(p) == axis;
  bool pending = false;
  switch (s.type) {
    case UI_Size_Type::pixels:
      _store_size(ui, b, axis, _scaled(s.value, dpi, s.subpixel));
      _count(a, p, b, axis);
      b.layouter_flags |= RESOLVED[axis];
      break;
    case UI_Size_Type::fraction_of_parent: {
      bool auto_position = b.layout.position[axis].type == UI_Position_Type::auto_;
      // A placed block waits until its children-sized parent is known, and `unresolved` asks for
      // another walk over the siblings. A block in the run does not wait, since its own size feeds
      // the parent's.
      if (p.layout.size[axis].type == UI_Size_Type::children && !auto_position && !(p.layouter_flags & RESOLVED[axis])) {
        a->unresolved = true;
        pending = true;
        break;
      }
      float e = std::trunc(_inner(p, axis));
      float v;
      if (auto_position && along) {
        // Takes the difference of two rounded running sums so that the pieces add up without gaps:
        // two halves of 101 become 50 and 51. Rounding each alone would give 50 twice and leave a
        // pixel over.
        v = std::floor((a->fraction_sum + s.value) * e) - std::floor(a->fraction_sum * e);
        a->fraction_sum += s.value;
      } else {
        v = std::floor(s.value * e);
      }
      _store_size(ui, b, axis, _limits(s, dpi, v));
      _count(a, p, b, axis);
      b.layouter_flags |= RESOLVED[axis];
      break;
    }
    case UI_Size_Type::fill: {
      float e = _inner(p, axis);
      float v;
      if (b.layout.position[axis].type != UI_Position_Type::auto_) {
        v = e - b.layout.position[axis].value;
      } else if (!along) {
        v = e;
      } else if (p.layout.size[axis].type == UI_Size_Type::children) {
        v = 0;
      } else if (!a->fill_ready) {
        // The space left is known only after the other siblings have been counted, so the first
        // walk just counts the fills and puts them off.
        a->fill_seen = true;
        a->fill_count++;
        pending = true;
        break;
      } else {
        // Shares are cut at rounded marks: 100 left for 3 fills gives 33, 33 and 34. A crowded run
        // leaves 0, not a negative size. The shares ignore limits, so what one fill gives up
        // through its maximum is not passed on to the others.
        float r = std::fmax(e - a->main, 0.0f);
        float k = (float)a->fill_index, n = (float)a->fill_count;
        v = n > 0 ? std::floor(r * (k + 1) / n) - std::floor(r * k / n) : 0;
        a->fill_index++;
      }
      _store_size(ui, b, axis, v);
      // Limits are applied after the easing here, so the size keeps to them during the animation
      // as well.
      b.final_size[axis] = _limits(s, dpi, b.final_size[axis]);
      b.layouter_flags |= RESOLVED[axis];
      break;
    }
    case UI_Size_Type::children:
      break;
  }
  ui_zone_end(ui);
  return pending;
}

// A size made of the children, once they are known.
void _child_dependant(UI_Context* ui, UI_Block* B, UI_Block& b, const Accumulator& children, Accumulator* own, int axis) {
  const UI_Size& s = b.layout.size[axis];
  if (s.type != UI_Size_Type::children) return;
  ui_zone_begin(ui, "resolve_size_child_dependant", 28);
  // Children of heights 20 and 30 in a vertical block with a margin of 5 make it 60 high; along
  // the other axis the largest child counts instead of the sum.
  float v = (_direction_axis(b) == axis ? children.main : children.cross) + 2 * b.layout.margin[axis];
  _store_size(ui, b, axis, _limits(s, b.layout.dpi_scale, v));
  if (own && b.parent) _count(own, B[b.parent], b, axis);
  // The children flag stops the walk from going down into this block again when its siblings are
  // walked another time.
  b.layouter_flags |= RESOLVED[axis] | ui_layouter_children_resolved;
  ui_zone_end(ui);
}

// Sizes that depend on the parent settle on the way down, those that depend on children on the way
// up. `m` is the block at hand; going down opens an accumulator for the new run, and leaving the
// last sibling either restarts that run or closes it into the parent's size.
void _size_pass(UI_Context* ui, UI_Block* B, uint32_t root_index, float width, float height) {
  UI_Block& root = B[root_index];
  if (root.layout.dpi_scale == 0) root.layout.dpi_scale = 1;
  const float available[2] = {width, height};
  for (int axis = 0; axis < 2; axis++) {
    if (root.layouter_flags & RESOLVED[axis]) continue;
    const UI_Size& s = root.layout.size[axis];
    float v;
    switch (s.type) {
      case UI_Size_Type::fill:
        v = _limits(s, root.layout.dpi_scale, available[axis]);
        break;
      case UI_Size_Type::fraction_of_parent:
        v = _limits(s, root.layout.dpi_scale, std::floor(available[axis] * s.value));
        break;
      case UI_Size_Type::pixels:
        v = _scaled(s.value, root.layout.dpi_scale, s.subpixel);
        break;
      default:
        continue;
    }
    _store_size(ui, root, axis, v);
    root.layouter_flags |= RESOLVED[axis];
  }
  _touch(root);
  // A block without children that is sized by them stays 0 on that axis.
  if ((root.layouter_flags & ui_layouter_children_resolved) || !root.first) return;

  Accumulator* acc = ui->accumulators;
  int32_t level = 0;
  int64_t unpushed = 0;  // levels below the deepest accumulator
  acc[0] = Accumulator{};
  // A walk that cannot settle must still end: each block is visited a few
  // times at most in any sound tree.
  uint64_t budget = (uint64_t)ui->blocks.count * 16 + 1024;
  uint32_t m = root.first;
  while (budget-- > 0) {
    UI_Block& b = B[m];
    const UI_Block& q = B[b.parent];
    Accumulator* a = &acc[level];
    b.layout.dpi_scale = q.layout.dpi_scale;
    _touch(b);
    for (int axis = 0; axis < 2; axis++) {
      // A block whose size was settled earlier still has to enter its run's totals. Fills stay
      // out, because the space they share is what those totals leave over.
      if ((b.layouter_flags & RESOLVED[axis]) && !(b.layouter_flags & CACHED[axis]) &&
          b.layout.size[axis].type != UI_Size_Type::fill) {
        _count(a, q, b, axis);
      }
    }
    bool x = b.layouter_flags & ui_layouter_size_x_resolved, y = b.layouter_flags & ui_layouter_size_y_resolved;
    bool pending = false;
    if (x && !y) {
      pending = _parent_dependant(ui, B, b, a, 1);
    } else if (!x && y) {
      pending = _parent_dependant(ui, B, b, a, 0);
    } else if (!x && !y) {
      pending = _parent_dependant(ui, B, b, a, 0);
      // A wait on x puts off the whole block, its y size and its children included, until the next
      // walk over the siblings.
      if (!pending) pending = _parent_dependant(ui, B, b, a, 1);
    }
    if (b.first && !pending && !(b.layouter_flags & ui_layouter_children_resolved)) {
      if (level + 1 < UI_STACK_LEVELS) {
        acc[++level] = Accumulator{};
      } else {
        unpushed++;
        ui_fault(ui, ui_fault_too_deep, "A block tree deeper than 8192 levels is laid out approximately");
      }
      m = b.first;
      continue;
    }
    // On to the next sibling, or up through the parents whose runs are done.
    for (;;) {
      if (B[m].next) {
        m = B[m].next;
        break;
      }
      uint32_t l = B[m].parent;
      UI_Block& parent = B[l];
      Accumulator* children = &acc[level];
      // `main` is complete now, so the run is walked again to hand out the fill shares. Clearing
      // `fill_seen` lets the second walk pass this point.
      if (children->fill_seen) {
        children->fill_seen = false;
        children->fill_ready = true;
        m = parent.first;
        break;
      }
      Accumulator* own = l == root_index ? nullptr : &acc[unpushed > 0 ? level : (level > 0 ? level - 1 : 0)];
      if (!(parent.layouter_flags & ui_layouter_size_x_resolved)) _child_dependant(ui, B, parent, *children, own, 0);
      if (!(parent.layouter_flags & ui_layouter_size_y_resolved)) _child_dependant(ui, B, parent, *children, own, 1);
      // Must follow the two calls above: they settle the parent's size that the waiting fractions
      // need, and without it they would wait again.
      if (children->unresolved) {
        children->unresolved = false;
        m = parent.first;
        break;
      }
      if (l == root_index) return;
      if (unpushed > 0) {
        unpushed--;
      } else if (level > 0) {
        level--;
      }
      m = l;
    }
  }
  ui_fault(ui, ui_fault_too_deep, "A block tree could not be sized; the rest of it keeps the sizes it had");
}

// Eases the offset from the parent rather than the screen position, so a child does not lag behind
// a moving parent. If the parent goes from 100 to 300 and the child from 110 to 310, both offsets
// are 10 and the child lands on 310 at once. Both origins are 0 for a block without a parent. The
// parent must already have its position for this frame.
void _animate_position(UI_Context* ui, UI_Block* B, UI_Block& b, const float target[2]) {
  uint32_t flags = b.style.animation_flags;
  const float origin_zero[2] = {0, 0};
  const float* origin = origin_zero;       // where the target is measured from
  const float* origin_prev = origin_zero;  // where last frame's position is measured from
  const UI_Block* prev = nullptr;
  if (flags & (ui_animate_position | ui_animate_position_x | ui_animate_position_y)) prev = _previous(ui, b);
  if (!prev) {
    b.final_position[0] = target[0];
    b.final_position[1] = target[1];
    return;
  }
  if (b.parent) {
    const UI_Block& p = B[b.parent];
    origin = p.final_position;
    const UI_Block* parent_prev = p.id ? ui_block_by_id(ui, p.id) : nullptr;
    origin_prev = parent_prev ? parent_prev->final_position : p.final_position;
  }
  for (int axis = 0; axis < 2; axis++) {
    uint32_t mine = axis ? ui_animate_position_y : ui_animate_position_x;
    if (!prev || !(flags & (ui_animate_position | mine))) {
      b.final_position[axis] = target[axis];
      continue;
    }
    float h = std::fmax((float)b.style.animation_alphas[ui_alpha_position],
                        (float)b.style.animation_alphas[axis ? ui_alpha_position_y : ui_alpha_position_x]);
    float f = ui_animation_factor(ui->dt, h);
    float v = _ease(prev->final_position[axis] - origin_prev[axis], target[axis] - origin[axis], f, 0.5f);
    b.final_position[axis] = v + origin[axis];
  }
}

// Eases each 8-bit channel by itself. From 100 to 110 with a factor of 0.05 the value is 100.5,
// which truncates back to 100, so the channel is moved to 101.
UI_Color _ease_color(UI_Color previous, UI_Color target, float f) {
  UI_Color out = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    float t = (float)((target >> shift) & 0xffu), p = (float)((previous >> shift) & 0xffu);
    float v = _ease(p, t, f, 1.0f);
    uint32_t c = v <= 0 ? 0u : (v >= 255 ? 255u : (uint32_t)v);
    // Truncation alone would hold a rising channel short of its target once
    // a step is below one unit; it moves by at least one unit instead.
    if (c == (uint32_t)p && t != p) c = t > p ? c + 1 : c - 1;
    out |= c << shift;
  }
  return out;
}

void _animate_style(UI_Context* ui, UI_Block& b) {
  uint32_t flags = b.style.animation_flags;
  // Last frame's block is looked up only for a style that moves.
  constexpr uint32_t STYLE = ui_animate_color | ui_animate_frame_color | ui_animate_text_color |
                             ui_animate_gradient_color | ui_animate_corner_roundness;
  if (!(flags & STYLE)) return;
  const UI_Block* prev = _previous(ui, b);
  if (!prev) return;
  struct {
    uint32_t flag;
    UI_Color_Type color;
    UI_Animation_Index alpha;
  } const colors[] = {
      {ui_animate_color, UI_Color_Type::fill, ui_alpha_color},
      {ui_animate_frame_color, UI_Color_Type::frame, ui_alpha_frame_color},
      {ui_animate_text_color, UI_Color_Type::text, ui_alpha_text_color},
      {ui_animate_gradient_color, UI_Color_Type::gradient, ui_alpha_gradient_color},
  };
  for (const auto& c : colors) {
    UI_Color& target = b.style.colors[(int)c.color];
    UI_Color previous = prev->style.colors[(int)c.color];
    if (!(flags & c.flag) || previous == target) continue;
    // Overwrites the wanted colour with the shown one, which is what the next frame finds as its
    // starting point.
    target = _ease_color(previous, target, ui_animation_factor(ui->dt, (float)b.style.animation_alphas[c.alpha]));
  }
  if ((flags & ui_animate_corner_roundness) &&
      std::memcmp(prev->style.corner_roundness, b.style.corner_roundness, sizeof b.style.corner_roundness) != 0) {
    float f = ui_animation_factor(ui->dt, (float)b.style.animation_alphas[ui_alpha_corner_roundness]);
    for (int i = 0; i < 4; i++) {
      b.style.corner_roundness[i] =
          (UI_Half)_ease((float)prev->style.corner_roundness[i], (float)b.style.corner_roundness[i], f, 0.5f);
    }
  }
}

// Where the run of a block's children starts along its direction.
float _run_start(const UI_Block* B, const UI_Block& b) {
  // Relative to the block's own position. With a margin of 5, an inner size of 100 and children
  // adding up to 40, the run starts at 5, at 35 when centred or at 65 when aligned to the end.
  // Children longer than the inner size make the last two start before the margin.
  int axis = _direction_axis(b);
  float margin = b.layout.margin[axis];
  float inner = _inner(b, axis);
  float sum = 0;
  for (uint32_t c = b.first; c; c = B[c].next) {
    if (B[c].layout.position[axis].type == UI_Position_Type::auto_) sum += B[c].final_size[axis];
  }
  switch (b.layout.align[axis]) {
    case UI_Align::center:
      return margin + std::trunc((inner - sum) * 0.5f);
    case UI_Align::end:
      return margin + inner - sum;
    default:
      return margin;
  }
}

// Places parents before children, as a child is measured from its parent's final position. Each
// open level keeps a cursor that says where the next auto-positioned child along the run goes.
void _position_pass(UI_Context* ui, UI_Block* B, uint32_t root_index, float width, float height) {
  UI_Block& root = B[root_index];
  const float available[2] = {width, height};
  float target[2];
  for (int axis = 0; axis < 2; axis++) {
    const UI_Position& p = root.layout.position[axis];
    float dpi = root.layout.dpi_scale;
    switch (p.type) {
      case UI_Position_Type::auto_:
        target[axis] = p.value;
        break;
      case UI_Position_Type::fraction_of_parent:
        target[axis] = std::floor(p.value * available[axis]);
        break;
      default:
        target[axis] = _scaled(p.value, dpi, p.subpixel);
        break;
    }
    target[axis] += root.layout.position_offset[axis] * dpi;
  }
  _animate_position(ui, B, root, target);

  float* cursors = ui->cursors;
  int32_t level = -1;
  int64_t unpushed = 0;
  auto push = [&](const UI_Block& b) {
    if (level + 1 < UI_STACK_LEVELS) {
      cursors[++level] = _run_start(B, b);
    } else {
      unpushed++;
      cursors[level] = _run_start(B, b);
      ui_fault(ui, ui_fault_too_deep, "A block tree deeper than 8192 levels is laid out approximately");
    }
  };
  ui_walk(
      B, root_index,
      [&](uint32_t n) {
        UI_Block& b = B[n];
        if (n != root_index) {
          const UI_Block& p = B[b.parent];
          _animate_style(ui, b);
          int along = _direction_axis(p);
          float dpi = b.layout.dpi_scale;
          for (int axis = 0; axis < 2; axis++) {
            const UI_Position& pos = b.layout.position[axis];
            float margin = p.layout.margin[axis], start = p.final_position[axis];
            float v;
            switch (pos.type) {
              case UI_Position_Type::auto_:
                if (axis == along) {
                  v = start + cursors[level];
                  // Advances by the shown size before offset and easing are applied, so
                  // `position_offset` shifts this block alone and leaves the siblings after it in
                  // place.
                  cursors[level] += b.final_size[axis];
                } else {
                  float inner = _inner(p, axis);
                  switch (p.layout.align[axis]) {
                    case UI_Align::center:
                      v = start + margin + std::floor((inner - b.final_size[axis]) * 0.5f);
                      break;
                    case UI_Align::end:
                      v = start + margin + inner - b.final_size[axis];
                      break;
                    default:
                      v = start + margin;
                      break;
                  }
                }
                break;
              // `pixel_offset` starts inside the parent's margin, `absolute` ignores the parent,
              // and a fraction is taken of the parent's full size from its outer edge.
              case UI_Position_Type::pixel_offset:
                v = start + margin + _scaled(pos.value, dpi, pos.subpixel);
                break;
              case UI_Position_Type::absolute:
                v = _scaled(pos.value, dpi, pos.subpixel);
                break;
              case UI_Position_Type::fraction_of_parent:
                v = start + std::trunc(pos.value * p.final_size[axis]);
                break;
              default:
                v = start;
                break;
            }
            target[axis] = v + b.layout.position_offset[axis] * dpi;
          }
          _animate_position(ui, B, b, target);
        }
        if (b.first) push(b);
      },
      [&](uint32_t) {
        if (unpushed > 0) {
          unpushed--;
        } else if (level > 0) {
          level--;
        }
      });
}

void _clip_pass(UI_Context* ui, UI_Block* B, uint32_t root_index, float width, float height) {
  const UI_Clip_Rect whole = {{0, 0}, {width, height}};
  UI_Clip_Rect* clips = ui->clips;
  int32_t level = 0;
  int64_t unpushed = 0;
  clips[0] = whole;
  // Asked on the way in and again on the way out, so the answer must not change in between or the
  // stack loses its balance.
  auto pushes = [&](const UI_Block& b) {
    return b.first && (b.layout.flags & (ui_block_clip_children | ui_block_reset_clip_by_parents));
  };
  ui_walk(
      B, root_index,
      [&](uint32_t n) {
        UI_Block& b = B[n];
        // This rectangle clips the block itself; its own `ui_block_clip_children` takes effect
        // only below it.
        b.clip_rect = (b.layout.flags & ui_block_reset_clip_by_parents) ? whole : clips[level];
        // IDs are entered in this pass, so a layout that stops before it enters none here.
        if (b.id != 0 && !ui_id_map_set(&ui->blocks_by_id, b.id, n)) {
          ui_fault(ui, ui_fault_map_full, "The frame's block IDs do not fit their memory; some are not found");
        }
        if (!pushes(b)) return;
        UI_Clip_Rect next = whole;
        if (b.layout.flags & ui_block_clip_children) {
          for (int axis = 0; axis < 2; axis++) {
            next.min[axis] = std::fmax(b.clip_rect.min[axis], b.final_position[axis]);
            next.max[axis] = std::fmin(b.clip_rect.max[axis], b.final_position[axis] + b.final_size[axis]);
            // When the areas do not meet, the rectangle becomes empty instead of inside out: a
            // clip of 0 to 100 with a block from 150 to 200 gives 150 to 100, then 150 to 150.
            next.max[axis] = std::fmax(next.max[axis], next.min[axis]);
          }
        }
        if (level + 1 < UI_STACK_LEVELS) {
          clips[++level] = next;
        } else {
          unpushed++;
          clips[level] = next;
          ui_fault(ui, ui_fault_too_deep, "A block tree deeper than 8192 levels is laid out approximately");
        }
      },
      [&](uint32_t n) {
        if (!pushes(B[n])) return;
        if (unpushed > 0) {
          unpushed--;
        } else if (level > 0) {
          level--;
        }
      });
}

}  // namespace

// Positions read the sizes and clip rectangles read both, so the passes run in this order and
// `mode` says after which one to stop. Index 0 means no block in the links, so it cannot be a
// root, and a pointer that is not the entry at its own index is refused. The block array must stay
// where it is during the call, as the passes hold a pointer to it.
void ui_layouter(UI_Context* ui, UI_Block* root, UI_Layout_Mode mode, float available_width, float available_height) {
  if (!root || !ui->accumulators || root->index == 0 || root->index >= ui->blocks.count ||
      &ui->blocks.data[root->index] != root) {
    return;
  }
  ui->profile_begin("layouter", 8, UI_Source_Location::current());
  UI_Block* B = ui->blocks.data;
  uint32_t r = root->index;
  ui->profile_begin("Resolve size", 12, UI_Source_Location::current());
  _size_pass(ui, B, r, available_width, available_height);
  ui->profile_end();
  if (mode != UI_Layout_Mode::sizes) {
    ui->profile_begin("Resolve animation and positions", 31, UI_Source_Location::current());
    _position_pass(ui, B, r, available_width, available_height);
    ui->profile_end();
  }
  if (mode == UI_Layout_Mode::clip) {
    ui->profile_begin("Resolve clip rect", 17, UI_Source_Location::current());
    _clip_pass(ui, B, r, available_width, available_height);
    ui->profile_end();
  }
  ui->profile_end();
}
