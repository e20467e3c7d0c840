/*
 * Draws the playhead over the track area as a line, a head and a trail, and the status box of a
 * running export. It also scrolls the view after a playhead jump and keeps the track cursor on
 * existing rows. The layer maps time to pixels as zoom * seconds - scroll, with the playhead time
 * taken from the frame's draw context. The panel state carries the trail's eased scale and the
 * target scroll from frame to frame.
 */
#include "src/dynamic/frontend_timeline/playhead.h"

#include <algorithm>
#include <cmath>

#include "lib/platform/futex.h"
#include "lib/ui/draw.h"
#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_timeline/draw_context.h"
#include "src/dynamic/main.h"

namespace {

constexpr float EXPORT_BOX_INSET = 8;
constexpr float EXPORT_TEXT_SIZE = 16;

// Alpha is the low byte: 0x336699ff with alpha 21 becomes 0x33669915.
UI_Color _with_alpha(UI_Color c, uint32_t alpha) { return (c & 0xffffff00u) | (alpha & 0xffu); }

UI_Block* _playhead_block(App_State* app, UI_ID id, float w, float h, float x, float y, UI_Color fill) {
  UI_Block* b = ui_widget_block(&app->ui, id, ui_size(UI_Size_Type::pixels, w), ui_size(UI_Size_Type::pixels, h), 0,
                                UI_Layout_Direction::horizontal, fill);
  b->layout.size[0].subpixel = true;
  b->layout.position[0] = {UI_Position_Type::pixel_offset, x, true};
  b->layout.position[1] = {UI_Position_Type::pixel_offset, y, true};
  return b;
}

bool _is_active_panel(App_State* app, UI_ID panel) { return app->editor.active_timeline == (Panel_Handle)panel; }

}  // namespace

UI_ID timeline_playhead_line_id(UI_ID panel) { return ui_combine_id(panel, 0x0c0a1101); }

// At 100 pixels per second this gives 30 pixels; from 2450 on it stays at 500.
float timeline_playhead_trail_width(double zoom) { return (float)std::min(zoom * 0.2 + 10, 500.0); }

// Works as in HSV: the value (largest channel) drops by 102 and the saturation by 0.1. (255, 155,
// 55) has v = 153 and s = 0.684 after that, so it becomes (153, 100, 48). A colour with no channel
// above 102 turns black.
UI_Color timeline_playhead_dimmed(UI_Color color) {
  float c[3] = {(float)(color >> 24 & 0xff), (float)(color >> 16 & 0xff), (float)(color >> 8 & 0xff)};
  float m = std::max({c[0], c[1], c[2]}), n = std::min({c[0], c[1], c[2]});
  float v = std::clamp(m - 102, 0.0f, 255.0f);
  uint32_t out[3];
  for (int i = 0; i < 3; i++) {
    // A grey would divide by m - n = 0 below. Past this test m is above 0 as well.
    if (m == n) {
      out[i] = (uint32_t)v;
    } else {
      float s = std::clamp((m - n) / m - 0.1f, 0.0f, 1.0f);
      float k = v * s / (m - n);
      out[i] = (uint32_t)std::clamp(v - (m - c[i]) * k, 0.0f, 255.0f);
    }
  }
  return out[0] << 24 | out[1] << 16 | out[2] << 8 | (color & 0xff);
}

void timeline_playhead_layer(App_State* app, Panel_State_Timeline* state, const Timeline_Draw_Context* draw,
                             UI_ID panel, float left, float width) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  Timeline_Document* doc = app->project.timeline;
  if (!doc) return;
  float pos[2], size[2];
  ui_block_logical_rect(ui, timeline_block_id(panel, Timeline_Block::content), pos, size);
  float height = std::max(size[1] - TIMELINE_MINIMAP_HEIGHT, 1.0f);
  UI_Block* layer = _playhead_block(app, timeline_block_id(panel, Timeline_Block::playhead_layer), std::max(width, 1.0f),
                                    height, left, 0, 0);
  // Without the clip, a trail or line scrolled off to the left would paint over the header column.
  layer->layout.flags |= ui_block_clip_children;

  bool playing = draw->playing;
  bool active = _is_active_panel(app, panel);
  UI_Color color = th.palette.color_frame_highlight;
  float target = playing ? 1.0f : 0.0f;
  if (!active && !playing) color = timeline_playhead_dimmed(color);
  float f = (float)app->editor.frame_dt * 20;
  // A NaN would feed its own next value and stay, since std::clamp passes it through.
  float scale = std::isfinite(state->cursor_trail_scale) ? state->cursor_trail_scale : 0;
  // At 60 frames a second f is 1/3, so the scale runs 0, 0.33, 0.56 towards 1. A frame longer than
  // 50 ms pushes f above 1: stopping from 1 with f = 2 gives -1, which the clamp turns into 0.
  state->cursor_trail_scale = std::clamp(target * f + scale * (1 - f), 0.0f, 1.0f);

  double zoom = state->zoom, scroll = state->scroll_x;
  double seconds = (double)draw->playhead_ns / 1e9;
  // With zoom 100 and scroll 250, a playhead at 4 s lands at 150. The subtraction is done in
  // double, so a view scrolled far along loses no precision.
  float x = (float)(zoom * seconds - scroll);
  float half_life = app->animations_enabled ? th.animation_half_lives[2] : 0.0f;
  ui_parent_push(ui, layer);
  float trail = timeline_playhead_trail_width(zoom) * state->cursor_trail_scale;
  if (trail > 0) {
    UI_Block* t = _playhead_block(app, 0, trail, height, x - trail, 0, _with_alpha(color, 0));
    t->style.colors[(int)UI_Color_Type::gradient] = _with_alpha(color, 21);
    t->style.gradient_direction = UI_Gradient_Direction::horizontal;
  }
  UI_Block* line = _playhead_block(app, timeline_playhead_line_id(panel), 1, height, x, 0, color);
  line->style.animation_flags = ui_animate_color;
  line->style.animation_alphas[ui_alpha_color] = half_life;
  double head_seconds = seconds;
  // With return to start on, the head marks the time playback began while the line moves on.
  if (app->transport.return_to_start) {
    head_seconds = (double)app->transport.play_start_ns.load(std::memory_order_acquire) / 1e9;
  }
  float r = TIMELINE_RULER_HEIGHT;
  float head_x = (float)(zoom * head_seconds - scroll);
  // The offset puts the middle of the head at head_x + 0.5, the centre of a 1-pixel line.
  UI_Block* head = _playhead_block(app, ui_combine_id(panel, 0x0c0a1102), r, 0.6f * r, head_x - (r + 1) / 2 + 1, 0, 0);
  if (UI_Free_Shape* shape = ui_free_shape_add(ui, head, UI_Command_Tag::triangle)) {
    shape->size[0] = shape->size[1] = ui_size(UI_Size_Type::fill, 1);
    shape->animation_flags = ui_animate_color;
    shape->animation_alphas[ui_alpha_color] = half_life;
    auto* tri = (UI_Command_Triangle*)shape->variant.record;
    tri->triangle = {{0, 0}, {1, 0}, {0.5f, 1}};
    tri->color = color;
  }
  ui_parent_pop(ui);
}

// Section 0 is the video list, 1 the audio list. Both indices are clamped whichever section is
// current; an empty list leaves index 0, which names no row and is caught before the lookup.
void timeline_track_cursor_clamp(App_State* app, Panel_State_Timeline* state) {
  Timeline_Document* doc = app->project.timeline;
  if (!doc) return;
  Track_Cursor* c = &app->editor.track_cursor;
  if (c->section != 0 && c->section != 1) c->section = 0;
  for (int s = 0; s < 2; s++) {
    int64_t n;
    timeline_track_list(app, s == 0, &n);
    c->index[s] = std::clamp<int64_t>(c->index[s], 0, std::max<int64_t>(n - 1, 0));
  }
  int64_t n;
  const Track_Handle* list = timeline_track_list(app, c->section == 0, &n);
  if (c->index[c->section] >= n) return;
  Track_Handle track = list[c->index[c->section]];
  uint32_t slot = handle_index(track);
  // Fills in a missing height for the cursor's track and leaves an existing one alone; the negated
  // test also catches NaN.
  if (track && slot < TRACK_POOL_SIZE && !(state->frame_track_heights[slot] > 0)) {
    state->frame_track_heights[slot] = _track_height_uncached(app, track);
  }
}

void timeline_view_follow(App_State* app, Panel_State_Timeline* state, const Timeline_Draw_Context* draw, UI_ID panel,
                          float width) {
  Timeline_Document* doc = app->project.timeline;
  // An inactive panel returns without clearing the request, so it still reaches the active one.
  if (!doc || !app->transport.follow_playhead_request || !_is_active_panel(app, panel)) return;
  double p = state->zoom * (double)draw->playhead_ns / 1e9;
  double w = width, t = state->target_scroll_x;
  // The playhead ends up 15% inside the edge it crossed. With w = 1000 and t = 0, p = 1500 gives t
  // = 650 and the playhead shows at 850; p = 200 then gives t = 50 and shows it at 150.
  if (p < t) t = p - 0.15 * w;
  else if (p > t + w) t = p - w + 0.15 * w;
  if (std::isfinite(t)) state->target_scroll_x = std::max(t, 0.0);
  app->transport.follow_playhead_request = false;
}

void timeline_export_overlay(App_State* app, UI_ID panel, float left, const std::vector<Timeline_Export_Row>& rows,
                             int64_t start_ns) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  UI_Block* box = ui_widget_block(ui, timeline_block_id(panel, Timeline_Block::export_overlay),
                                  ui_size(UI_Size_Type::children, 1), ui_size(UI_Size_Type::children, 1), 0,
                                  UI_Layout_Direction::vertical, ui_color_alpha_scaled(th.palette.color_background_0, 0.75f));
  box->layout.position[0] = {UI_Position_Type::pixel_offset, left + EXPORT_BOX_INSET, false};
  box->layout.position[1] = {UI_Position_Type::pixel_offset, TIMELINE_RULER_HEIGHT + 1 + EXPORT_BOX_INSET, false};
  box->layout.margin[0] = 8;
  box->layout.margin[1] = 5;
  for (UI_Half& r : box->style.corner_roundness) r = th.corner_roundness_default;
  double s = (double)(clock_monotonic_ns() - start_ns) / 1e9;
  // Swings between 0.8 and 1.0 about every 5.8 s, starting at 0.9.
  float pulse = (float)std::clamp(0.8 + 0.2 * (std::sin(1.08 * s) + 1) / 2, 0.0, 1.0);
  ui_parent_push(ui, box);
  float widest = 0;
  std::vector<float> widths(rows.size());
  // Measured before any row is built, because the first row's padding already needs the widest
  // label. Font and size must match the label text below.
  for (size_t i = 0; i < rows.size(); i++) {
    float measured[2];
    ui_text_width(ui, th.fonts[(int)UI_Font_Style::regular], rows[i].label.data(), (int64_t)rows[i].label.size(),
                  EXPORT_TEXT_SIZE, measured);
    widths[i] = measured[0];
    widest = std::max(widest, widths[i]);
  }
  for (size_t i = 0; i < rows.size(); i++) {
    const Timeline_Export_Row& row = rows[i];
    UI_Block* line = ui_widget_block(ui, 0, ui_size(UI_Size_Type::children, 1), ui_size(UI_Size_Type::children, 1), 0,
                                     UI_Layout_Direction::horizontal, 0);
    ui_parent_push(ui, line);
    UI_Block* label = ui_text(ui, EXPORT_TEXT_SIZE, th.text_dimmed[1], row.label.data(), (int64_t)row.label.size());
    label->font_index = th.fonts[(int)UI_Font_Style::regular];
    // Lines the values up: labels 40 and 70 wide get 38 and 8 pixels of padding, so both values
    // start at 78.
    ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, widest - widths[i] + 8), ui_size(UI_Size_Type::pixels, 1), 0,
                    UI_Layout_Direction::horizontal, 0);
    UI_Color color = ui_color_alpha_scaled(row.color ? row.color : th.palette.color_text_0, pulse);
    UI_Block* value = ui_text(ui, EXPORT_TEXT_SIZE, color, row.value.data(), (int64_t)row.value.size());
    value->font_index = th.fonts[(int)UI_Font_Style::mono];
    ui_parent_pop(ui);
  }
  ui_parent_pop(ui);
}
