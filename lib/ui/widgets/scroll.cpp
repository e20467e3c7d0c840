// Scroll views: a clipping viewport over a larger content, with wheel and
// trackpad scrolling (immediate or eased), bar dragging and arrow buttons.
// Sizes come from last frame's layout, so a view reacts to what was shown.

#include <algorithm>
#include <cmath>

#include "lib/ui/widgets/widgets.h"
#include "lib/ui/widgets/widgets_internal.h"

namespace {

// Keeps a scroll offset per axis for each view and turns wheel, arrow and drag input into that
// offset. ui_scrollview_begin loads the state kept under the view's id, builds the nested blocks
// and pushes a stack entry; the caller then builds its content, and ui_scrollview_end pops the
// entry, shifts the content and emits the bars. Input runs once per view and frame, in
// ui_scrollbar_thumb, and the state's `processed` flag lets it happen early without being repeated
// at the end. Each begin needs its own end, in reverse order, because both work on the shared
// parent stack.
float _clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Snaps a logical length to whole physical pixels: 10.3 at a scale of 1.5 is 15.45 pixels, rounds
// to 15 and comes back as 10. Without a window or a positive scale the value passes unchanged.
float _round_to_window(UI_Context* ui, float v) {
  UI_Window* win = ui_window_current(ui);
  if (!win || !(win->dpi_scale > 0)) return v;
  return std::nearbyint(v * win->dpi_scale) / win->dpi_scale;
}

}  // namespace

// Alpha is the low byte, so the mask keeps the three colour bytes above it. An alpha of 200 with k
// 0.5 gives 100; a k above 1 saturates at 255 instead of spilling into the colour bytes.
UI_Color ui_color_alpha_scaled(UI_Color c, float k) {
  float a = (float)(c & 0xFFu) * k;
  uint32_t alpha = (uint32_t)_clamp(std::nearbyint(a), 0, 255);
  return (c & 0xFFFFFF00u) | alpha;
}

UI_Size ui_size(UI_Size_Type type, float value) { return {type, value, 0, 0, false}; }

// The id is written after the block is created. Callers give 0 to blocks they never look up again,
// such as spacers and wrappers.
UI_Block* ui_widget_block(UI_Context* ui, UI_ID id, UI_Size x, UI_Size y, uint32_t flags, UI_Layout_Direction direction,
                          UI_Color fill, UI_Source_Location location) {
  UI_Block_Layout l = {};
  l.size[0] = x;
  l.size[1] = y;
  l.flags = flags;
  l.layout_direction = direction;
  UI_Block_Style s = {};
  s.colors[(int)UI_Color_Type::fill] = fill;
  UI_Block* b = ui_block(ui, l, s, location);
  b->id = id;
  return b;
}

// Divides the block's final physical rectangle by its own scale, so 300 pixels at 1.5 become 200.
// An unknown id or a scale that is not positive gives an all-zero rectangle, which callers must
// accept as a size.
void ui_block_logical_rect(UI_Context* ui, UI_ID id, float position[2], float size[2]) {
  UI_Block* b = ui_block_by_id(ui, id);
  for (int a = 0; a < 2; a++) {
    position[a] = 0;
    size[a] = 0;
  }
  if (!b || !(b->layout.dpi_scale > 0)) return;
  for (int a = 0; a < 2; a++) {
    position[a] = b->final_position[a] / b->layout.dpi_scale;
    size[a] = b->final_size[a] / b->layout.dpi_scale;
  }
}

// Without a window the position lies far outside any normal layout, so rectangle tests on it fail
// rather than hit something at 0.
float ui_mouse_logical(UI_Context* ui, int axis) {
  UI_Window* win = ui_window_current(ui);
  return win ? win->mouse_logical[axis] : -100000.0f;
}

// Both sizes are zero until the view's blocks can be found by id. The position is only scratch
// space for the shared helper.
void ui_scroll_sizes(UI_Widgets* w, UI_ID id, float viewport[2], float content[2]) {
  float p[2];
  ui_block_logical_rect(w->ui, ui_scroll_viewport_id(id), p, viewport);
  ui_block_logical_rect(w->ui, ui_scroll_content_id(id), p, content);
}

// Both input and drawing take the thumb from here, so the place that reacts to a press matches the
// place drawn. A 200 track over a 200 viewport and 800 of content gives a thumb of 50 and a range
// of 600; an offset of 300 puts the thumb at 150 * 300 / 600 = 75.
UI_Bar_Geometry ui_bar_geometry(UI_Widgets* w, const UI_Scroll_View_State* s, int axis, UI_ID bar, float viewport,
                                float content) {
  UI_Bar_Geometry g = {};
  float p[2], size[2];
  ui_block_logical_rect(w->ui, bar, p, size);
  // A bar that has not been laid out yet has no size; the viewport length stands in for its track.
  g.track = size[axis] >= 1 ? size[axis] : viewport;
  float v1 = std::max(viewport, 1.0f);
  g.thumb = content > v1 ? g.track * v1 / content : g.track;
  // At least 12 keeps the thumb easy to grab in long content. The outer minimum comes last, so a
  // track shorter than 12 is filled, not overrun.
  g.thumb = std::min(std::max(g.thumb, 12.0f), g.track);
  g.range = std::max(content - v1, 0.0f);
  float mouse = ui_mouse_logical(w->ui, axis);
  // A view anchored at its end counts its offset from there, so the mouse is measured from the far
  // edge and the other formulas hold for both cases.
  g.mouse = s->anchor_end[axis] ? p[axis] + size[axis] - mouse : mouse - p[axis];
  g.thumb_position = g.range > 0 ? (g.track - g.thumb) * s->offset[axis] / g.range : 0;
  if (!std::isfinite(g.thumb_position)) g.thumb_position = 0;
  return g;
}

// Applies arrow presses and thumb dragging for one axis. It expects to run after the wheel step,
// because its final clamp is what keeps the offset in range for this frame.
void ui_hover_press_offset(UI_Widgets* w, int axis, UI_ID bar, UI_Scroll_View_State* s, float viewport,
                           float content) {
  UI_Context* ui = w->ui;
  UI_Bar_Geometry g = ui_bar_geometry(w, s, axis, bar, viewport, content);
  float step = 0;
  if (ui_pressed(ui, ui_combine_id(bar, 1))) step -= 3 * w->theme.line_height;
  if (ui_pressed(ui, ui_combine_id(bar, 2))) step += 3 * w->theme.line_height;
  if (step != 0) {
    // An eased view moves only its target here, and the offset follows from the next frame's
    // easing step. An immediate view moves both, so they stay equal.
    if (s->smooth == 1) {
      s->target[axis] = _clamp(s->target[axis] + step, 0, g.range);
    } else {
      s->offset[axis] = _clamp(s->offset[axis] + step, 0, g.range);
      s->target[axis] = s->offset[axis];
    }
  }
  if (ui_pressed(ui, bar)) {
    s->dragging[axis] = true;
    bool on_thumb = g.mouse >= g.thumb_position && g.mouse <= g.thumb_position + g.thumb;
    // A press on the thumb keeps the grabbed point under the mouse; a press elsewhere on the track
    // grabs the thumb by its middle, so it jumps to the mouse.
    s->grab_offset[axis] = on_thumb ? g.mouse - g.thumb_position : g.thumb / 2;
  }
  if (s->dragging[axis]) {
    if (!ui->mouse_buttons.left_down) {
      s->dragging[axis] = false;
    } else if (g.track > g.thumb) {
      float free = g.track - g.thumb;
      // Maps the thumb's free travel to the scroll range: with 150 of travel and a range of 600,
      // moving the mouse 15 scrolls by 60. The check above keeps `free` from being zero.
      s->offset[axis] = g.range * _clamp(g.mouse - s->grab_offset[axis], 0, free) / free;
    }
  }
  // Runs even without input, so an offset left too large by shrinking content is pulled back.
  s->offset[axis] = _clamp(s->offset[axis], 0, g.range);
}

// The one input step of a view per frame: wheel and easing first, then arrows and dragging.
// Setting `processed` at the end tells ui_scrollview_end not to run it a second time.
void ui_scrollbar_thumb(UI_Widgets* w, UI_ID id, UI_Scroll_View_State* s, const float viewport[2],
                        const float content[2]) {
  UI_Context* ui = w->ui;
  UI_ID viewport_id = ui_scroll_viewport_id(id);
  for (int a = 0; a < 2; a++) {
    // A dragged axis takes neither wheel nor easing, as both would pull the thumb away from the
    // mouse.
    if (!s->axis_enabled[a] || s->dragging[a]) continue;
    float range = std::max(content[a] - viewport[a], 0.0f);
    bool wheel_allowed = s->wheel && (s->smooth == 0 || s->smooth == 1) &&
                         (!w->input.modal_popup_open || s->wheel_in_popup);
    if (wheel_allowed && w->input.wheel_lines[a] != 0 && ui_mouse_over(ui, viewport_id)) {
      // Precise input scales by a fixed factor and ignores wheel_step. Otherwise one line with a
      // wheel_step of 60 moves 60 when eased and 30 when immediate.
      float step = w->input.wheel_precise[a] != 0 ? w->input.wheel_precise[a] * 33.333332f
                                                  : w->input.wheel_lines[a] * s->wheel_step * (s->smooth == 0 ? 0.5f : 1);
      if (s->anchor_end[a]) step = -step;
      if (s->smooth == 1) {
        s->target[a] = _clamp(s->target[a] - step, 0, range);
      } else {
        s->offset[a] = _clamp(s->offset[a] - step, 0, range);
        s->target[a] = s->offset[a];
      }
      // Consumed: an enclosing view must not scroll as well.
      w->input.wheel_lines[a] = 0;
      w->input.wheel_precise[a] = 0;
    }
    if (s->smooth == 1) {
      s->target[a] = _clamp(s->target[a], 0, range);
      // Blends the offset toward the target: from 0 to 100 with a factor of 0.5 it reaches 50,
      // then 75. Within half a unit it lands exactly on the target, since blending alone would
      // keep leaving a remainder.
      float half_life = w->input.animations_enabled ? s->smoothing : 0;
      float f = ui_animation_factor(ui->dt, half_life);
      float v = s->target[a] * f + s->offset[a] * (1 - f);
      s->offset[a] = std::fabs(v - s->target[a]) <= 0.5f ? s->target[a] : v;
    }
  }
  for (int a = 0; a < 2; a++) {
    if (s->axis_enabled[a]) ui_hover_press_offset(w, a, ui_scroll_bar_id(id, a), s, viewport[a], content[a]);
  }
  for (int a = 0; a < 2; a++) {
    // The target follows the drag; otherwise easing would carry the view back to the old target
    // once the button is released.
    if (s->smooth == 1 && s->dragging[a]) s->target[a] = s->offset[a];
  }
  s->processed = true;
}

// Leaves one parent pushed when the stack is full and four otherwise; ui_scrollview_end pops the
// matching number. The offset and target pointers in `args` are kept and written at the end, so
// they must stay valid until then.
UI_Block* ui_scrollview_begin(UI_Widgets* w, UI_ID id, const UI_Scroll_View_Args& args, UI_Source_Location location) {
  UI_Context* ui = w->ui;
  auto* s = (UI_Scroll_View_State*)ui_memory_get(w, id, sizeof(UI_Scroll_View_State));
  for (int a = 0; a < 2; a++) {
    s->axis_enabled[a] = args.axis_enabled[a];
    s->overlay_bar[a] = args.overlay_bar[a];
    s->anchor_end[a] = args.anchor_end[a];
  }
  s->wheel = args.wheel;
  s->wheel_in_popup = args.wheel_in_popup;
  s->smooth = args.smooth;
  s->wheel_step = args.wheel_step;
  s->smoothing = args.smoothing;
  s->bar_background_off = (args.options & ui_scroll_bar_background_off) != 0;
  s->hide_bar[0] = (args.options & ui_scroll_hide_bar_x) != 0;
  s->hide_bar[1] = (args.options & ui_scroll_hide_bar_y) != 0;
  s->offset_out = args.offset;
  s->target_out = args.target;
  for (int a = 0; a < 2; a++) {
    // The caller's values override the stored ones every frame; null pointers and non-finite
    // values leave the stored state in charge.
    if (args.offset && std::isfinite(args.offset[a])) s->offset[a] = args.offset[a];
    if (args.target && std::isfinite(args.target[a])) s->target[a] = args.target[a];
  }

  if (w->scroll_stack_count >= UI_SCROLL_STACK_MAX) {
    // Too deep: the content goes into the current parent, unscrolled.
    w->scroll_stack_overflow++;
    ui_widget_fault(w, ui_widget_fault_scroll_stack_full, "scroll views nested too deep; the inner ones do not scroll");
    UI_Block* b = ui_widget_block(ui, 0, ui_size(UI_Size_Type::children, 0), ui_size(UI_Size_Type::children, 0), 0,
                                  args.direction, 0, location);
    ui_parent_push(ui, b);
    return b;
  }

  // Handling input here lets the caller build its content with this frame's offset. It is skipped
  // when the caller has already run ui_scrollbar_thumb for this view.
  if ((args.options & ui_scroll_handle_input_now) && !s->processed) {
    float viewport[2], content[2];
    ui_scroll_sizes(w, id, viewport, content);
    ui_scrollbar_thumb(w, id, s, viewport, content);
  }

  // The outer block is horizontal, so the vertical bar lands beside the inner one; the inner block
  // is vertical, so the horizontal bar lands below the viewport.
  UI_Block* outer = ui_widget_block(ui, id, args.size[0], args.size[1], ui_block_hittest,
                                    UI_Layout_Direction::horizontal, 0, location);
  ui_parent_push(ui, outer);
  UI_Block* inner = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1), 0,
                                    UI_Layout_Direction::vertical, 0, location);
  ui_parent_push(ui, inner);
  UI_Block* view = ui_widget_block(ui, ui_scroll_viewport_id(id), ui_size(UI_Size_Type::fill, 1),
                                   ui_size(UI_Size_Type::fill, 1), ui_block_hittest | ui_block_clip_children,
                                   UI_Layout_Direction::vertical, 0, location);
  for (int a = 0; a < 2; a++) view->layout.align[a] = s->anchor_end[a] ? UI_Align::end : UI_Align::begin;
  ui_parent_push(ui, view);
  // A scrolling axis lets the content grow with its children, which is what creates a range; a
  // fixed axis just fills the viewport.
  UI_Size cx = s->axis_enabled[0] ? ui_size(UI_Size_Type::children, 0) : ui_size(UI_Size_Type::fill, 1);
  UI_Size cy = s->axis_enabled[1] ? ui_size(UI_Size_Type::children, 0) : ui_size(UI_Size_Type::fill, 1);
  UI_Block* content = ui_widget_block(ui, ui_scroll_content_id(id), cx, cy, 0, args.direction, 0, location);
  ui_parent_push(ui, content);

  // The content block is remembered by index and looked up again at the end, after the caller has
  // built its children.
  w->scroll_stack[w->scroll_stack_count++] = {s, id, content->index};
  return content;
}

void ui_scrollview_end(UI_Widgets* w, UI_Source_Location location) {
  (void)location;
  UI_Context* ui = w->ui;
  // Overflowed views are the innermost and so close first. They pushed a single parent and hold no
  // stack entry, so one pop is all they need.
  if (w->scroll_stack_overflow > 0) {
    w->scroll_stack_overflow--;
    ui_parent_pop(ui);
    return;
  }
  if (w->scroll_stack_count <= 0) {
    ui_widget_fault(w, ui_widget_fault_scroll_stack_empty, "a scroll view was closed that was never opened");
    return;
  }
  UI_Scroll_Stack_Entry e = w->scroll_stack[--w->scroll_stack_count];
  UI_Scroll_View_State* s = e.state;
  float viewport[2], content_size[2];
  ui_scroll_sizes(w, e.id, viewport, content_size);
  if (!s->processed) ui_scrollbar_thumb(w, e.id, s, viewport, content_size);
  // Cleared for the next frame; left set, the view would stop reacting to input.
  s->processed = false;

  UI_Block* content = ui_block_at(ui, e.content_block);
  if (content) {
    for (int a = 0; a < 2; a++) {
      // An offset of 120 moves the content by -120, or by +120 when it is anchored at its end.
      // Only the layout value is rounded; the state keeps its fraction so that slow easing still
      // advances.
      float v = !s->axis_enabled[a] ? 0 : (s->anchor_end[a] ? s->offset[a] : -s->offset[a]);
      content->layout.position_offset[a] = _round_to_window(ui, v);
    }
  }
  // The order of pops and bars decides placement: the horizontal bar goes into the inner block,
  // the vertical one into the outer block.
  ui_parent_pop(ui);  // content
  ui_parent_pop(ui);  // viewport
  if (s->axis_enabled[0] && !s->hide_bar[0]) {
    ui_emit_bar(w, 0, ui_scroll_bar_id(e.id, 0), s, w->theme.bar_thickness, viewport[0], content_size[0]);
  }
  ui_parent_pop(ui);  // inner
  if (s->axis_enabled[1] && !s->hide_bar[1]) {
    ui_emit_bar(w, 1, ui_scroll_bar_id(e.id, 1), s, w->theme.bar_thickness, viewport[1], content_size[1]);
  }
  ui_parent_pop(ui);  // outer
  for (int a = 0; a < 2; a++) {
    if (s->offset_out) s->offset_out[a] = s->offset[a];
    if (s->target_out) s->target_out[a] = s->target[a];
  }
}

// A normal bar takes layout space and is emitted even when the content fits. An overlay bar gets a
// layer of its own over the current parent, where a filling spacer pushes the strip to the far
// edge.
void ui_emit_bar(UI_Widgets* w, int axis, UI_ID bar, UI_Scroll_View_State* s, float thickness, float viewport,
                 float content) {
  UI_Context* ui = w->ui;
  if (!s->overlay_bar[axis]) {
    ui_scroll_axis(w, axis, bar, s, thickness, viewport, content);
    return;
  }
  // Each axis reads its own hide flag (the caller checked it); nothing when
  // the content fits.
  if (s->hide_bar[axis] || viewport >= content) return;
  UI_Layout_Direction across = axis == 0 ? UI_Layout_Direction::vertical : UI_Layout_Direction::horizontal;
  UI_Block* layer = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1), 0, across, 0);
  layer->root_order = 1;
  for (int a = 0; a < 2; a++) layer->layout.position[a] = {UI_Position_Type::pixel_offset, 0, false};
  ui_parent_push(ui, layer);
  ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1), 0, across, 0);
  UI_Size along = ui_size(UI_Size_Type::fraction_of_parent, 1);
  // The strip must hold both parts ui_scroll_axis emits across the bar: the hairline and the body.
  UI_Size thick = ui_size(UI_Size_Type::pixels, thickness + (float)w->theme.frame_thickness_default);
  UI_Block* strip = ui_widget_block(ui, 0, axis == 0 ? along : thick, axis == 0 ? thick : along, 0, across, 0);
  ui_parent_push(ui, strip);
  ui_scroll_axis(w, axis, bar, s, thickness, viewport, content);
  ui_parent_pop(ui);
  ui_parent_pop(ui);
}

// The id suffixes 1 for backward and 2 for forward must match the ones ui_hover_press_offset
// tests.
void ui_scroll_arrow(UI_Widgets* w, int axis, bool forward, UI_ID bar, float thickness) {
  UI_Context* ui = w->ui;
  UI_Size along = ui_size(UI_Size_Type::pixels, thickness);
  UI_Size across = ui_size(UI_Size_Type::fill, 1);
  UI_ID id = ui_combine_id(bar, forward ? 2 : 1);
  UI_Block* b = ui_widget_block(ui, id, axis == 0 ? along : across, axis == 0 ? across : along, ui_block_hittest,
                                UI_Layout_Direction::horizontal, 0);
  b->layout.margin[1 - axis] = 4;
  // The chevron's colour by state; its two strokes come with the free shapes.
  UI_Color c = w->theme.text_dimmed[2];
  float k = ui_held(ui, id) ? 0.6f : (ui_hovered(ui, id) ? 0.9f : 0.4f);
  b->style.colors[(int)UI_Color_Type::frame] = ui_color_alpha_scaled(c, k);
}

// Emits the hairline and the body as two siblings, so the current parent must lay out across the
// bar's axis. Inside the body come the backward arrow, the track and the forward arrow.
void ui_scroll_axis(UI_Widgets* w, int axis, UI_ID bar, UI_Scroll_View_State* s, float thickness, float viewport,
                    float content) {
  UI_Context* ui = w->ui;
  const UI_Widget_Theme& t = w->theme;
  UI_Size fill = ui_size(UI_Size_Type::fill, 1);
  UI_Size hair = ui_size(UI_Size_Type::pixels, (float)t.frame_thickness_default);
  UI_Size thick = ui_size(UI_Size_Type::pixels, thickness);
  UI_Layout_Direction dir = axis == 0 ? UI_Layout_Direction::horizontal : UI_Layout_Direction::vertical;
  UI_Color shade = s->bar_background_off ? 0 : t.background_shade;
  UI_Color tint = s->bar_background_off ? 0 : t.background_tints_fine[0];
  ui_widget_block(ui, 0, axis == 0 ? fill : hair, axis == 0 ? hair : fill, 0, dir, shade);
  UI_Block* body = ui_widget_block(ui, 0, axis == 0 ? fill : thick, axis == 0 ? thick : fill, 0, dir, tint);
  ui_parent_push(ui, body);
  ui_scroll_arrow(w, axis, false, bar, thickness);

  UI_Bar_Geometry g = ui_bar_geometry(w, s, axis, bar, viewport, content);
  // The bar's id belongs to the track alone, so the geometry measured from it leaves out the
  // arrows. The thumb is not hittable itself; its presses are meant for the track.
  UI_Block* track = ui_widget_block(ui, bar, fill, fill, ui_block_hittest, dir, 0);
  track->layout.align[axis] = s->anchor_end[axis] ? UI_Align::end : UI_Align::begin;
  track->layout.align[1 - axis] = UI_Align::center;
  track->layout.margin[1 - axis] = 4;
  ui_parent_push(ui, track);
  UI_Size u = ui_size(UI_Size_Type::pixels, g.thumb_position);
  UI_Size none = ui_size(UI_Size_Type::pixels, 0);
  // An empty block as long as the thumb position pushes the thumb along. For an end anchor it
  // follows the thumb instead, holding it off the far edge.
  if (!s->anchor_end[axis]) ui_widget_block(ui, 0, axis == 0 ? u : none, axis == 0 ? none : u, 0, dir, 0);
  UI_Size len = ui_size(UI_Size_Type::pixels, g.thumb);
  float k = s->dragging[axis] ? 0.3f : (ui_hovered(ui, bar) ? 0.41f : 0.35f);
  UI_Block* thumb = ui_widget_block(ui, ui_scroll_thumb_id(bar), axis == 0 ? len : fill, axis == 0 ? fill : len, 0, dir,
                                    ui_color_alpha_scaled(t.background_tints[3], k));
  for (UI_Half& c : thumb->style.corner_roundness) c = 2.0f;
  // The colour animates only while the thumb is not dragged, so the drag colour is not given a
  // fade.
  if (!s->dragging[axis]) {
    thumb->style.animation_flags |= ui_animate_color;
    thumb->style.animation_alphas[ui_alpha_color] = t.animation_half_lives[2];
  }
  if (s->anchor_end[axis]) ui_widget_block(ui, 0, axis == 0 ? u : none, axis == 0 ? none : u, 0, dir, 0);
  ui_parent_pop(ui);

  ui_scroll_arrow(w, axis, true, bar, thickness);
  ui_parent_pop(ui);
}
