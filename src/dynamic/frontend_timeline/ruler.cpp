/*
 * Draws the time scale at the top of the timeline panel and formats the text on it. The panel's
 * call copies zoom, scroll, frame rate and render range into a plain input struct, and the builder
 * nests area, container, band and layer from it, then fills the layer with time ticks and labels,
 * frame ticks and range marks. Zoom alone chooses the time intervals, while the frame ticks also
 * depend on the frame rate. Positions follow one rule: seconds times zoom, minus the scroll. Each
 * parent pushed while building is popped again before the builder returns, so the caller's parent
 * is current again.
 */
#include "src/dynamic/frontend_timeline/ruler.h"

#include <algorithm>
#include <cmath>

#include "lib/ui/draw.h"
#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_timeline/place.h"
#include "src/dynamic/frontend_timeline/timeline.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/frame_rate.h"

namespace {

// Part numbers that timeline_part_id combines with the panel's id. They must differ from one
// another, or two blocks of one ruler would share an id.
constexpr uint32_t RULER_AREA = 0x52a1e001u;
constexpr uint32_t RULER_CONTAINER = 0x52a1e002u;
constexpr uint32_t RULER_BAND = 0x52a1e003u;
constexpr uint32_t RULER_LAYER = 0x52a1e004u;
constexpr uint32_t RULER_RANGE_BEGIN = 0x52a1e005u;
constexpr uint32_t RULER_RANGE_END = 0x52a1e006u;

// Alpha is the lowest byte of a color. Clearing only that byte keeps red, green and blue, so a
// gradient toward the result fades out without shifting in hue.
UI_Color _ruler_transparent(UI_Color c) { return c & 0xFFFFFF00u; }

UI_Block* _ruler_label(UI_Context* ui, int32_t font, float size, UI_Color color, float x, float y,
                       const std::string& text) {
  UI_Text_Options options;
  UI_Block* b = ui_text(ui, font, color, text.data(), (int64_t)text.size(), size, options);
  b->layout.position[0] = {UI_Position_Type::pixel_offset, x, true};
  b->layout.position[1] = {UI_Position_Type::pixel_offset, y, true};
  return b;
}

// A 1-point rectangle of the tick layer's shape group, hanging from the
// ruler's bottom edge.
void _ruler_tick_shape(UI_Context* ui, UI_Block* layer, float x, float height) {
  UI_Free_Shape* s = ui_free_shape_add(ui, layer, UI_Command_Tag::rect);
  // Without a shape this one tick is left out and the rest of the ruler goes on.
  if (!s) return;
  s->position[0] = {UI_Position_Type::pixel_offset, x, true};
  s->position[1] = {UI_Position_Type::pixel_offset, TIMELINE_RULER_HEIGHT - height, true};
  s->size[0] = {UI_Size_Type::pixels, 1, 0, 0, true};
  s->size[1] = {UI_Size_Type::pixels, height, 0, 0, true};
  for (UI_Half& r : s->corner_roundness) r = 0.5f;
  auto* rect = (UI_Command_Rect*)s->variant.record;
  rect->rect.center_position[0] = rect->rect.center_position[1] = 0.5f;
  rect->rect.half_size[0] = rect->rect.half_size[1] = 1;
  rect->color = 0xFFFFFF10u;
}

// Ticks go into the layer as free shapes, while labels become child blocks of the current parent,
// so the layer must already be pushed when this runs.
void _ruler_time_levels(UI_Context* ui, const UI_Widget_Theme& t, UI_Block* layer, const Ruler_Input& in) {
  const float R = TIMELINE_RULER_HEIGHT;
  Ruler_Levels levels = ruler_levels(in.zoom);
  // The time span to walk, in seconds, never before time 0. With zoom 100, scroll 1000 and width
  // 800 it runs from (1000 - 200) / 100 = 8 to (1000 + 800 + 200) / 100 = 20.
  double s0 = std::max((in.scroll_x - TIMELINE_RULER_MARGIN) / in.zoom, 0.0);
  double s1 = (in.scroll_x + in.width + TIMELINE_RULER_MARGIN) / in.zoom;
  auto visible = [&](double x) { return x >= -TIMELINE_RULER_MARGIN && x < in.width + TIMELINE_RULER_MARGIN; };
  for (int k = 0; k < 5; k++) {
    double L = levels.interval[k];
    // below two pixels apart the ticks are a grey wash (only a zoom outside
    // the view's range gets here), and the loop would not end in time
    if (levels.height[k] <= 0 || L * in.zoom < 2) continue;
    // Starts on the multiple of the interval at or before the span, so ticks stay tied to time and
    // not to the scroll. With an interval of 5 and a span from 8, the walk starts at 5; whatever
    // falls outside the margins is dropped by the test below.
    for (double time = L * std::floor(s0 / L); time <= s1; time += L) {
      double x = time * in.zoom - in.scroll_x;
      if (visible(x)) _ruler_tick_shape(ui, layer, (float)x, levels.height[k] * R);
    }
  }
  // draw_ruler_labels
  std::string text;
  // Only levels 0 and 1 ever get an opacity above 0 from ruler_levels, so the other three are
  // passed over here.
  for (int k = 0; k < 5; k++) {
    double L = levels.interval[k];
    float opacity = levels.label_opacity[k];
    if (opacity <= 0 || L * in.zoom < 2) continue;
    double first = L * std::floor(s0 / L);
    if (first > s1) continue;
    // Squaring holds a new level's labels back while it blends in: an opacity of 0.5 gives 0.25.
    UI_Color color = ui_color_alpha_scaled(t.text_dimmed[0], std::min(opacity * opacity, 1.0f));
    for (double time = first; time <= s1; time += L) {
      double x = time * in.zoom - in.scroll_x;
      if (!visible(x)) continue;
      text.clear();
      // The small addition, at most 0.0001 seconds, keeps a sum that lands just under a whole
      // second from being cut down to the second before.
      format_timeline_ruler_label(&text, (int64_t)std::trunc(time + 0.001 * std::min(L, 0.1)), L);
      _ruler_label(ui, t.fonts[(int)UI_Font_Style::regular], t.font_size_default, color, (float)x + 6, 0, text);
    }
  }
}

// Adds the ticks between whole seconds, fading in as the zoom goes from 300 to 340. Each step has
// its own height and opacity, and a frame takes those of the coarsest step that divides it. At 30
// frames per second and zoom 600 the steps 15, 5 and 1 are 300, 100 and 20 points apart; a tick
// needs more than 20, so the walk goes by 5.
void _ruler_frame_ticks(UI_Context* ui, const UI_Widget_Theme& t, const Ruler_Input& in) {
  const float R = TIMELINE_RULER_HEIGHT;
  // a rate below 2 has no frames between whole seconds, and one below 1 no
  // frame grid at all
  if (in.fps < 2 || !(in.zoom > 300)) return;
  int64_t steps[TIMELINE_RULER_FRAME_STEPS_MAX];
  int32_t count = ruler_frame_steps(in.fps, steps);
  double fade = std::clamp((in.zoom - 300) / 40, 0.0, 1.0);
  float label_opacity[TIMELINE_RULER_FRAME_STEPS_MAX], tick_opacity[TIMELINE_RULER_FRAME_STEPS_MAX];
  float tick_height[TIMELINE_RULER_FRAME_STEPS_MAX];
  int32_t finest_shown = -1;
  for (int32_t k = 0; k < count; k++) {
    double s = std::max(1 - 0.18 * k, 0.35);
    // Points between two neighbouring ticks of this step. Ticks fade in from 20 to 40 points and
    // labels from 60 to 95, so a tick is there before its number.
    double p = in.zoom * (double)steps[k] / (double)in.fps;
    label_opacity[k] = (float)(fade * s * std::clamp((p - 60) / 35, 0.0, 1.0) * 0.7);
    tick_height[k] = (float)(s * 0.55 * R);
    tick_opacity[k] = (float)(fade * s * std::clamp((p - 20) / 20, 0.0, 1.0));
    if (tick_opacity[k] > 0) finest_shown = k;
  }
  // No step is wide enough to show, and there would be no step to walk by.
  if (finest_shown < 0) return;
  // Frames of a finer level than the finest shown one draw nothing, so the
  // walk goes by that level's step: the same ticks, at most one per 20
  // points.
  int64_t step = steps[finest_shown];
  double s0 = std::max((in.scroll_x - TIMELINE_RULER_MARGIN) / in.zoom, 0.0);
  double s1 = (in.scroll_x + in.width + TIMELINE_RULER_MARGIN) / in.zoom;
  int64_t first = (int64_t)std::floor((double)in.fps * s0);
  // Moves back to a multiple of the step, as otherwise the walk would miss the frames that carry
  // ticks: frame 247 with step 5 becomes 245.
  first -= first % step;
  int64_t last = (int64_t)std::ceil((double)in.fps * s1);
  std::string text;
  for (int64_t n = first; n <= last; n += step) {
    if (n % in.fps == 0) continue;  // whole seconds are the time levels'
    int32_t level = count - 1;
    // The steps run from coarse to fine and each divides the one before, so the first match is the
    // coarsest level the frame belongs to.
    for (int32_t k = 0; k < count; k++) {
      if (n % steps[k] == 0) {
        level = k;
        break;
      }
    }
    if (tick_opacity[level] <= 0) continue;
    double x = in.zoom * (double)n / (double)in.fps - in.scroll_x;
    if (x < -TIMELINE_RULER_MARGIN || x >= in.width + TIMELINE_RULER_MARGIN) continue;
    timeline_place(ui, 0, (float)x, R - tick_height[level], 1, tick_height[level],
                   ui_color_alpha_scaled(t.background_tints[2], std::min(tick_opacity[level], 1.0f)));
    if (label_opacity[level] > 0.01f) {
      text.clear();
      format_frame_ruler_label(&text, n % in.fps, in.fps);
      _ruler_label(ui, t.fonts[(int)UI_Font_Style::regular], TIMELINE_RULER_FRAME_LABEL_SIZE,
                   ui_color_alpha_scaled(t.text_dimmed[0], std::min(label_opacity[level], 1.0f)), (float)x + 3, 2,
                   text);
    }
  }
}

// Draws one end of the render range: a 20-point strip, strongest at x and fading into the range,
// with a triangle that points the same way. The begin mark therefore extends right of x and the
// end mark left of it.
void _ruler_range_mark(UI_Context* ui, UI_ID id, float x, bool end) {
  const float R = TIMELINE_RULER_HEIGHT;
  UI_Block* strip = timeline_place(ui, id, end ? x - 20 : x, 0, 20, R + 1, end ? 0xFFFFFF00u : 0xFFFFFF0Au);
  strip->style.colors[(int)UI_Color_Type::gradient] = end ? 0xFFFFFF0Au : 0xFFFFFF00u;
  strip->style.gradient_direction = UI_Gradient_Direction::horizontal;
  // the triangle in the ruler's lower half, its upright side at x
  UI_Block* box = timeline_place(ui, 0, end ? x - R / 2 : x, R / 2, R / 2, R / 2, 0);
  if (UI_Free_Shape* s = ui_free_shape_add(ui, box, UI_Command_Tag::triangle)) {
    s->size[0] = s->size[1] = ui_size(UI_Size_Type::fill, 1);
    auto* tri = (UI_Command_Triangle*)s->variant.record;
    // Corners are shares of the box, from 0 to 1 on both axes.
    if (end) tri->triangle = {{1, 0}, {1, 1}, {0, 0.5f}};
    else tri->triangle = {{0, 0}, {0, 1}, {1, 0.5f}};
    tri->color = 0xFFFFFFFFu;
  }
}

}  // namespace

// At zoom 6.2 the wanted interval is 50 seconds, so level 0 is 60, level 1 is 30 and the blend is
// (50 - 60) / (30 - 60) = 1/3. Inside the table the blend stays from 0 up to just below 1. Past
// the largest interval it goes negative, which shrinks the finer levels until their heights reach
// 0 and they are not drawn.
Ruler_Levels ruler_levels(double zoom) {
  Ruler_Levels r = {};
  double wanted = 310 / zoom;
  // The largest interval stands when no entry is long enough.
  int32_t i0 = TIMELINE_RULER_INTERVAL_COUNT - 1;
  for (int32_t i = 0; i < TIMELINE_RULER_INTERVAL_COUNT; i++) {
    if (TIMELINE_RULER_INTERVALS[i] >= wanted) {
      i0 = i;
      break;
    }
  }
  // Levels that would lie before the table's start repeat 1 second. If level 0 is itself 1 second,
  // levels 0 and 1 are equal, and the test below avoids dividing by zero.
  for (int32_t k = 0; k < 5; k++) r.interval[k] = i0 - k >= 0 ? TIMELINE_RULER_INTERVALS[i0 - k] : 1.0;
  double L0 = r.interval[0], L1 = r.interval[1];
  double f = L0 != L1 ? (wanted - L0) / (L1 - L0) : 0.0;
  if (!std::isfinite(f)) f = 0;
  r.blend = f;
  // At blend 1 levels 1 to 4 have the heights that levels 0 to 3 have at blend 0. When the zoom
  // passes a table entry and every level moves up one place, no tick jumps in height. Changing one
  // of these formulas means changing its neighbour to match.
  r.height[0] = 1;
  r.height[1] = (float)(0.75 * (1 - f) + f);
  r.height[2] = (float)(0.5 * (1 - f) + 0.75 * f);
  r.height[3] = (float)(0.25 * (1 - f) + 0.5 * f);
  r.height[4] = (float)(0.25 * f);
  r.label_opacity[0] = 1;
  r.label_opacity[1] = (float)std::clamp(f, 0.0, 1.0);
  return r;
}

// Divides the rate by its smallest prime factor again and again and stores each quotient, so each
// step divides both the rate and the step before it. 24 gives 12, 6, 3, 1 and 30 gives 15, 5, 1.
// The walk over frames relies on this.
int32_t ruler_frame_steps(int64_t fps, int64_t steps[TIMELINE_RULER_FRAME_STEPS_MAX]) {
  constexpr int64_t PRIMES[] = {3, 5, 7, 11, 13};
  int32_t count = 0;
  int64_t n = fps;
  while (count < TIMELINE_RULER_FRAME_STEPS_MAX && n >= 2) {
    if (n % 2 == 0) {
      n /= 2;
    } else {
      int64_t factor = 0;
      for (int64_t p : PRIMES) {
        // No smaller prime divided n, so once p squared exceeds n, n is prime and only the
        // single-frame step is left.
        if (p * p > n) break;
        if (n % p == 0) {
          factor = p;
          break;
        }
      }
      if (factor == 0) {
        steps[count++] = 1;
        break;
      }
      n /= factor;
    }
    steps[count++] = n;
  }
  return count;
}

void write_u32(std::string* out, uint32_t value, uint32_t base) {
  // A base of 0 would divide by zero and a base of 1 would never bring the value down to 0.
  base = std::clamp<uint32_t>(base, 2, 16);
  // Room for the longest case, 32 binary digits. They are produced lowest first and then appended
  // in reverse.
  char digits[33];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value > 0);
  while (n > 0) out->push_back(digits[--n]);
}

// Pads but never cuts: 7 gives "07" and 123 stays "123". A negative value comes out as "00".
void write_2digit(std::string* out, int64_t value) {
  if (value < 10) out->push_back('0');
  write_u32(out, (uint32_t)std::clamp<int64_t>(value, 0, UINT32_MAX));
}

void write_3digit(std::string* out, int64_t value) {
  if (value < 100) out->push_back('0');
  if (value < 10) out->push_back('0');
  write_u32(out, (uint32_t)std::clamp<int64_t>(value, 0, UINT32_MAX));
}

// 3905 seconds is "1:05:05" at an interval of 1, "1:05" at 300 and "1" at 3600. Hours are not
// padded, and a negative time counts as 0.
void format_timeline_ruler_label(std::string* out, int64_t seconds, double interval) {
  seconds = std::max<int64_t>(seconds, 0);
  write_u32(out, (uint32_t)std::min<int64_t>(seconds / 3600, UINT32_MAX));
  if (interval < 3600) {
    out->push_back(':');
    write_2digit(out, seconds / 60 % 60);
  }
  if (interval < 60) {
    out->push_back(':');
    write_2digit(out, seconds % 60);
  }
}

void format_frame_ruler_label(std::string* out, int64_t frame, int64_t fps) {
  if (fps < 100) write_2digit(out, frame);
  else write_3digit(out, frame);
}

UI_ID timeline_ruler_band_id(UI_ID panel) { return timeline_part_id(panel, RULER_BAND); }
UI_ID timeline_ruler_layer_id(UI_ID panel) { return timeline_part_id(panel, RULER_LAYER); }
UI_ID timeline_ruler_range_id(UI_ID panel, bool end) {
  return timeline_part_id(panel, end ? RULER_RANGE_END : RULER_RANGE_BEGIN);
}

void timeline_ruler_build(UI_Widgets* w, UI_ID panel, const Ruler_Input& in) {
  UI_Context* ui = w->ui;
  ui_widget_half_lives(w);
  const UI_Widget_Theme& t = w->theme;
  const float R = TIMELINE_RULER_HEIGHT;
  UI_ID band_id = timeline_ruler_band_id(panel);

  // The whole ruler is drawn over the tracks, its shadow and glow too.
  UI_Block* area = ui_widget_block(ui, timeline_part_id(panel, RULER_AREA), ui_size(UI_Size_Type::fraction_of_parent, 1),
                                   ui_size(UI_Size_Type::pixels, R), 0, UI_Layout_Direction::horizontal, 0);
  // Shadow and lower glow are children of the area itself and not of the clipping container, since
  // both reach below the ruler's height.
  area->root_order = 5;
  ui_parent_push(ui, area);

  UI_Block* shadow = timeline_place(ui, 0, 0, R - 0.5f, -1, R / 2, t.background_tints_fine[0]);
  shadow->style.colors[(int)UI_Color_Type::gradient] = _ruler_transparent(t.background_tints_fine[0]);
  shadow->style.gradient_direction = UI_Gradient_Direction::vertical;

  // Scrubbing keeps the band lit even when the pointer has left it during the drag.
  bool lit = ui->hot_id == band_id || in.scrubbing;
  UI_Color band = lit ? ui_color_lift(t.palette.color_frame_highlight, -178.5f) : ui_color_lift(t.background_shade, -2.55f);
  UI_Color glow = ui_color_alpha_scaled(band, 0.95f);
  auto animate = [&](UI_Block* b) {
    b->style.animation_flags = ui_animate_color | ui_animate_gradient_color;
    b->style.animation_alphas[ui_alpha_color] = t.animation_half_lives[2];
    b->style.animation_alphas[ui_alpha_gradient_color] = t.animation_half_lives[2];
  };
  // The glow below the band fades downward; the one inside it rises toward
  // the band's lower edge, so the two meet there.
  UI_Block* below = timeline_place(ui, 0, 0, R, -1, (R + 4) / 2, glow);
  below->style.colors[(int)UI_Color_Type::gradient] = _ruler_transparent(band);
  below->style.gradient_direction = UI_Gradient_Direction::vertical;
  animate(below);

  UI_Block* container = timeline_place(ui, timeline_part_id(panel, RULER_CONTAINER), 0, 0, -1, R, 0,
                                       ui_block_clip_children);
  ui_parent_push(ui, container);
  // This block carries the hit-test flag under the id that the lit test compares with hot_id, so
  // the id must stay the same from frame to frame.
  UI_Block* b = timeline_place(ui, band_id, 0, 0, -1, R, band, ui_block_hittest | ui_block_clip_children);
  b->root_order = 5;
  animate(b);
  ui_parent_push(ui, b);
  // 48 points tall and starting at -28, so the band's clipping leaves only its lowest 20 points,
  // the stronger end of the gradient.
  UI_Block* inner = timeline_place(ui, 0, 0, R - 2 * (R + 4), -1, 2 * (R + 4), _ruler_transparent(band));
  inner->style.colors[(int)UI_Color_Type::gradient] = glow;
  inner->style.gradient_direction = UI_Gradient_Direction::vertical;
  animate(inner);

  UI_Block* layer = timeline_place(ui, timeline_ruler_layer_id(panel), 0, 0, -1, R, 0xFFFFFF10u);
  layer->shape_group_paint = UI_Shape_Group_Paint::fill;
  // From here on the layer is the parent, so labels, frame ticks and range marks land inside it
  // and are clipped with the band.
  ui_parent_push(ui, layer);
  // A view that is not a positive, finite zoom draws no scale at all.
  bool view_ok = in.zoom > 0 && std::isfinite(in.zoom) && std::isfinite(in.scroll_x) && std::isfinite(in.width);
  if (view_ok) {
    _ruler_time_levels(ui, t, layer, in);
    _ruler_frame_ticks(ui, t, in);
    if (in.begin_frame_set) {
      // Nanoseconds to seconds to points. The extra point puts the mark just right of the 1-point
      // tick that may stand at the same time.
      double x = (double)frame_to_time(in.begin_frame, in.fps) * in.zoom / 1e9 + 1 - in.scroll_x;
      _ruler_range_mark(ui, timeline_ruler_range_id(panel, false), (float)x, false);
    }
    if (in.end_frame_set) {
      // the mark stands where the frame after the last one starts
      uint32_t after = in.end_frame == UINT32_MAX ? UINT32_MAX : in.end_frame + 1;
      double x = (double)frame_to_time(after, in.fps) * in.zoom / 1e9 + 1 - in.scroll_x;
      _ruler_range_mark(ui, timeline_ruler_range_id(panel, true), (float)x, true);
    }
  }
  ui_parent_pop(ui);  // layer
  ui_parent_pop(ui);  // band
  ui_parent_pop(ui);  // container
  ui_parent_pop(ui);  // area
}

// Reads the project's timeline document, which must exist by then, and changes neither it nor the
// panel state.
void timeline_ruler(App_State* app, const Panel_State_Timeline* state, UI_ID panel, float width) {
  const Timeline_Document* doc = app->project.timeline;
  Ruler_Input in = {};
  in.zoom = state->zoom;
  in.scroll_x = state->scroll_x;
  in.width = width;
  in.fps = doc->sequence_timebase;
  in.begin_frame_set = doc->has_encode_begin;
  in.end_frame_set = doc->has_encode_end;
  in.begin_frame = doc->encode_begin;
  in.end_frame = doc->encode_end;
  in.scrubbing = app->transport.scrubbing;
  timeline_ruler_build(&app->widgets, panel, in);
}
