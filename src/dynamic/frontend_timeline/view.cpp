/*
 * Turns wheel, trackpad and middle-button input into changes of a timeline panel's zoom, scroll
 * and row heights, and draws the time grid for the shown view. Input handling writes targets and
 * pending amounts into the panel state, and the easing steps spend them a share per frame.
 * Horizontal zoom and scroll pass from target to shown value through scheduled updates, while row
 * heights are changed directly in the app's height map. The wheel and the row zoom step share one
 * unit, the anchor: a display row index plus the fraction of that row above the pointer.
 */
#include "src/dynamic/frontend_timeline/view.h"

#include <algorithm>
#include <cmath>

#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/main.h"

namespace {

float _view_animation_time(App_State* app) { return app->animations_enabled ? app->ui_style->animation_time : 0.0f; }

// Share of the way to a target covered this frame; all of it without animations.
double _view_step_share(App_State* app) {
  float t = _view_animation_time(app);
  // Written as a negated test so that NaN, like zero, finishes the move at once. With a frame of
  // 0.02 s and an animation time of 0.1 s the share is 0.2.
  if (!(t > 0)) return 1.0;
  return std::clamp(app->editor.frame_dt / (double)t, 0.0, 1.0);
}

// The track shown at display row `i` of a section: video rows are listed
// bottom-up but displayed from the top.
Track_Handle _view_display_track(const Track_Handle* list, int64_t n, int64_t i, bool is_video) {
  // With three video tracks, display row 0 is list[2] and row 2 is list[0]. The index is not
  // checked, so callers keep i within 0 and n - 1.
  return list[is_video ? n - 1 - i : i];
}

double _round_away(double v) { return std::round(v); }

bool _modifier_matches(Scroll_Modifier held, Scroll_Modifier binding) { return held == binding; }

// Only finite views are kept: a damaged project or an earlier fault must
// not leave the panel drawing at NaN.
void _view_sanitize(Panel_State_Timeline* s) {
  // Zero, negative and non-finite zooms fall back to 10 before any clamping, because std::clamp
  // would hand NaN back unchanged.
  auto fix_zoom = [](double z) { return std::isfinite(z) && z > 0 ? std::clamp(z, TIMELINE_ZOOM_MIN, TIMELINE_ZOOM_MAX) : 10.0; };
  auto fix_scroll = [](double x) { return std::isfinite(x) ? std::clamp(x, 0.0, 1e15) : 0.0; };
  s->zoom = fix_zoom(s->zoom);
  s->target_zoom = fix_zoom(s->target_zoom);
  s->scroll_x = fix_scroll(s->scroll_x);
  s->target_scroll_x = fix_scroll(s->target_scroll_x);
}

}  // namespace

// The time under the anchor is (scroll_x + anchor_x) / zoom, and the new scroll is the one that
// keeps it equal. Zoom 10, scroll 100, anchor 50 and factor 2 give, within the limits, zoom 20 and
// scroll 250: 150 / 10 and 300 / 20 are both 15 s. The inputs are copies, so the outputs may point
// at the very fields they were read from, as in timeline_wheel.
void timeline_zoom_about(double zoom, double scroll_x, double factor, double anchor_x, double* out_zoom,
                         double* out_scroll_x) {
  double z = std::clamp(zoom * factor, TIMELINE_ZOOM_MIN, TIMELINE_ZOOM_MAX);
  if (!std::isfinite(z) || !(zoom > 0)) {
    *out_zoom = zoom;
    *out_scroll_x = scroll_x;
    return;
  }
  // Taken from the clamped zoom, not from `factor`: at a zoom limit the ratio is 1 and the view
  // does not slide sideways.
  double r = z / zoom;
  *out_scroll_x = std::max(scroll_x * r + anchor_x * (r - 1), 0.0);
  *out_zoom = z;
}

// Spends the pending row zoom that timeline_wheel adds, in pixels per row, one section at a time.
// Heights and the section's scroll change in the same call, so the anchored row does not jump
// between frames.
void timeline_step_zoom_animation(App_State* app, Panel_State_Timeline* state) {
  if (!app->project.timeline) return;
  double f = _view_step_share(app);
  int64_t min_height = TRACK_HEIGHT_MIN;
  for (bool is_video : {true, false}) {
    float* pending = is_video ? &state->zoom_pending_video : &state->zoom_pending_audio;
    float anchor = is_video ? state->zoom_anchor_video : state->zoom_anchor_audio;
    int64_t n;
    const Track_Handle* list = timeline_track_list(app, is_video, &n);
    if (!std::isfinite(*pending)) *pending = 0;
    if (*pending == 0 || n == 0) continue;
    int64_t step = (int64_t)_round_away(f * *pending);
    // A small remainder would round to 0 and never run out, so at least one pixel is spent. The
    // wheel adds whole pixels, so this ends exactly at 0: with a share of 0.2, a pending 10 spends
    // 2, and a pending 1 spends 1.
    if (step == 0) step = *pending > 0 ? 1 : -1;
    *pending -= (float)step;
    // D is the section's total height change, T its new total height, and A the part of the change
    // that lies above the anchor.
    double D = 0, T = 0, A = 0;
    for (int64_t i = 0; i < n; i++) {
      Track_Handle track = _view_display_track(list, n, i, is_video);
      auto found = app->track_heights.find(track);
      int64_t h = found == app->track_heights.end() ? 0 : found->second;
      // The change after the minimum is applied, which can be smaller than `step`; the scroll has
      // to follow what the rows really do.
      int64_t d = std::max(h + step, min_height) - h;
      if (timeline_track_locked(app, track)) d = 0;
      D += (double)d;
      T += (double)(h + d);
      // Rows above the anchor count in full, the anchored row by its fraction, rows below not at
      // all. With anchor 1.5 and each row growing by 4, rows 0, 1 and 2 add 4, 2 and 0.
      A += (double)d * std::clamp((double)anchor - (double)i, 0.0, 1.0);
    }
    if (D != 0) {
      for (int64_t i = 0; i < n; i++) {
        if (timeline_track_locked(app, list[i])) continue;
        int64_t& entry = app->track_heights.try_emplace(list[i], (int64_t)TIMELINE_TRACK_HEIGHT_DEFAULT).first->second;
        entry = std::max(entry + step, min_height);
      }
    }
    float* offset = is_video ? state->scroll_y_video_offset : state->scroll_y_audio_offset;
    float* target = is_video ? state->scroll_target_video : state->scroll_target_audio;
    float viewport = is_video ? state->section_viewport_h_video : state->section_viewport_h_audio;
    // Video scrolls by the growth below the anchor, audio by the growth above it. Three rows
    // growing by 4 with the anchor at 0.5 give D = 12 and A = 2, so video moves by 10 and audio by
    // 2.
    double delta = is_video ? D - A : A;
    float y = (float)std::clamp((double)offset[1] + delta, 0.0, std::max(T - (double)viewport, 0.0));
    offset[1] = target[1] = y;
  }
}

// Moves only the scroll target; timeline_view_ease then skips the easing while the pan is active,
// so the content keeps up with the hand.
void timeline_middle_pan(App_State* app, Panel_State_Timeline* state, UI_ID panel) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Input& in = app->widgets.input;
  bool held = app->input.keys[(int)Key::mouse_m].state & KEY_STATE_DOWN;
  // Only the press has to be over the panel; the pan goes on when the pointer leaves it, until the
  // button is released.
  if (in.middle_pressed && ui_mouse_over(ui, timeline_block_id(panel, Timeline_Block::root))) {
    state->middle_pan_active = true;
  }
  if (!held) {
    state->middle_pan_active = false;
    return;
  }
  if (!state->middle_pan_active) return;
  UI_Window* w = ui_window_current(ui);
  float dpi = w ? w->dpi_scale : 1.0f;
  double dx = (double)app->input.mouse_delta_px[0];
  // The delta is in physical pixels and the scroll in logical ones: a move of 30 to the right at
  // scale 2 lowers the scroll by 15.
  state->target_scroll_x = std::max(state->target_scroll_x - dx / std::max((double)dpi, 0.0001), 0.0);
  if (w && (uint64_t)(uintptr_t)app->input.mouse_window == w->platform_handle) {
    ui_request_cursor(ui, UI_Cursor::closed_hand);
  }
}

void timeline_view_ease(App_State* app, Panel_State_Timeline* state) {
  // Has to come first: the divisions below need a positive zoom, and a NaN would compare unequal
  // to itself and request redraws without end.
  _view_sanitize(state);
  // A view still on its way (or written only at this frame's end) needs
  // the next frame even when no input comes.
  bool moving = state->zoom != state->target_zoom || state->scroll_x != state->target_scroll_x ||
                state->zoom_pending_video != 0 || state->zoom_pending_audio != 0;
  if (moving && app->platform) platform_request_redraw(app->platform);
  Scheduled_Updates* u = &app->scheduled_updates;
  if (state->minimap_dragging || state->minimap_handle != Frontend_Handle_State::none) {
    schedule_update_f64(u, &state->zoom, state->target_zoom);
    schedule_update_f64(u, &state->scroll_x, state->target_scroll_x);
    return;
  }
  double f = _view_step_share(app);
  double zoom = state->zoom, target = state->target_zoom;
  // Easing by a share only approaches the target, so the last tiny difference is closed in one
  // step; that lets `moving` become false and the redraws stop.
  if (std::fabs(zoom - target) / target > 0.0000001 / zoom) {
    schedule_update_f64(u, &state->zoom, target * f + zoom * (1 - f));
  } else {
    schedule_update_f64(u, &state->zoom, target);
  }
  double x = state->scroll_x, tx = state->target_scroll_x;
  if (state->middle_pan_active || std::fabs(x - tx) <= 0.0000001 / zoom) {
    schedule_update_f64(u, &state->scroll_x, tx);
  } else {
    schedule_update_f64(u, &state->scroll_x, tx * f + x * (1 - f));
  }
}

void timeline_wheel(App_State* app, Panel_State_Timeline* state, UI_ID panel) {
  UI_Context* ui = &app->ui;
  UI_Widget_Input& in = app->widgets.input;
  if (!ui_mouse_over(ui, timeline_block_id(panel, Timeline_Block::content))) return;
  const App_Config& config = app->config;
  bool precise = app->input.scroll_precise;
  UI_ID video_area = timeline_track_area_id(panel, true), audio_area = timeline_track_area_id(panel, false);
  bool over_video = ui_mouse_over(ui, video_area), over_audio = !over_video && ui_mouse_over(ui, audio_area);
  float p = precise ? in.wheel_precise[1] : in.wheel_lines[1];
  if (!std::isfinite(p)) p = 0;
  if (p != 0 && !in.modal_popup_open) {
    Scroll_Modifier held = Scroll_Modifier::none;
    // One modifier counts, in this order: shift and ctrl held together act as shift.
    if (in.alt) held = Scroll_Modifier::alt_or_option;
    else if (in.shift) held = Scroll_Modifier::shift;
    else if (in.ctrl) held = Scroll_Modifier::ctrl_or_cmd;
    const Scroll_Bindings& b = config.scroll_bindings;
    bool consumed = false;
    if (_modifier_matches(held, b[(int)Scroll_Binding::pan_y])) {
      // left for the sections' own vertical scrolling
    } else if (_modifier_matches(held, b[(int)Scroll_Binding::pan_x])) {
      double d = (double)p * (precise ? TIMELINE_PRECISE_PAN : 1.0f) * TIMELINE_SCROLL_STEP * config.scroll_sensitivity;
      if (!config.invert_timeline_scroll) d = -d;
      if (std::isfinite(d)) state->target_scroll_x = std::max(state->target_scroll_x + d, 0.0);
      consumed = true;
    } else if (_modifier_matches(held, b[(int)Scroll_Binding::zoom_x])) {
      double s = precise ? TIMELINE_PRECISE_ZOOM : 1.0;
      // An exponent makes opposite steps cancel: one unit up multiplies by 1.33 and one down
      // divides by it, at sensitivity 1.
      double factor = std::pow(TIMELINE_ZOOM_STEP, s * p * config.zoom_sensitivity);
      float pos[2], size[2];
      ui_block_logical_rect(ui, video_area, pos, size);
      double x = std::clamp((double)ui_mouse_logical(ui, 0) - pos[0], 0.0, (double)std::max(size[0], 0.0f));
      if (std::isfinite(factor)) {
        // Works from the targets, not the shown view, so quick wheel steps add up while the easing
        // is still behind.
        timeline_zoom_about(state->target_zoom, state->target_scroll_x, factor, x, &state->target_zoom,
                            &state->target_scroll_x);
      }
      consumed = true;
    } else if (_modifier_matches(held, b[(int)Scroll_Binding::zoom_y]) && (over_video || over_audio)) {
      consumed = true;
      bool is_video = over_video;
      int64_t n;
      const Track_Handle* list = timeline_track_list(app, is_video, &n);
      if (n > 0) {
        float sum = tracks_height_sum(app, state, list, n);
        float* pending = is_video ? &state->zoom_pending_video : &state->zoom_pending_audio;
        double avg = sum / (double)n;
        // The pending amount is included so that each step builds on the height the rows are
        // heading for: an average of 40 gives 6, and the next step, from 46, gives 7.
        double step = _round_away(((double)*pending + avg) * (std::pow(TIMELINE_ROW_ZOOM_STEP, (double)p) - 1));
        if (step == 0 || !std::isfinite(step)) step = p > 0 ? 1 : -1;
        float pos[2], size[2];
        ui_block_logical_rect(ui, is_video ? video_area : audio_area, pos, size);
        // Video rows sit at the bottom of their section; this is the empty space above them when
        // they do not fill it.
        float e = is_video ? std::max(state->section_viewport_h_video - sum, 0.0f) : 0.0f;
        float y = ui_mouse_logical(ui, 1) - pos[1] - e;
        float anchor = (float)n;
        if (y <= 0) {
          anchor = 0;
        } else {
          float cursor = 0;
          for (int64_t i = 0; i < n; i++) {
            float h = track_height(app, state, _view_display_track(list, n, i, is_video));
            // A row without height cannot match, so the division below never sees zero. With rows
            // of 40 and y at 50, the anchor is 1.25.
            if (y >= cursor && y < cursor + h) {
              anchor = (float)i + (y - cursor) / h;
              break;
            }
            cursor += h;
          }
        }
        // Kept from the first step until the pending zoom runs out, and tested before the new step
        // is added.
        if (*pending == 0) (is_video ? state->zoom_anchor_video : state->zoom_anchor_audio) = anchor;
        *pending += (float)step;
      }
    }
    if (consumed) {
      in.wheel_lines[1] = 0;
      in.wheel_precise[1] = 0;
      // the targets changed after this frame's easing: the next one moves the view
      if (app->platform) platform_request_redraw(app->platform);
    }
  }
  float q = precise ? in.wheel_precise[0] : in.wheel_lines[0];
  if (q != 0 && std::isfinite(q)) {
    state->target_scroll_x = std::max(state->target_scroll_x + (double)q * TIMELINE_SCROLL_STEP / -5.0, 0.0);
  }
}

void timeline_time_grid(App_State* app, const Panel_State_Timeline* state, UI_ID panel, float left, float width) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  float pos[2], size[2];
  ui_block_logical_rect(ui, timeline_block_id(panel, Timeline_Block::content), pos, size);
  float top = TIMELINE_RULER_HEIGHT + 1;
  float height = std::max(size[1] - top - TIMELINE_MINIMAP_HEIGHT, 1.0f);
  double w = std::max((double)width, 1.0);
  UI_Block* grid = ui_widget_block(ui, timeline_block_id(panel, Timeline_Block::time_grid),
                                   ui_size(UI_Size_Type::pixels, (float)w), ui_size(UI_Size_Type::pixels, height),
                                   ui_block_clip_children, UI_Layout_Direction::horizontal, 0);
  grid->layout.position[0] = {UI_Position_Type::pixel_offset, left, false};
  grid->layout.position[1] = {UI_Position_Type::pixel_offset, top, false};
  double zoom = state->zoom, scroll = state->scroll_x;
  // Leaves before the grid is pushed as parent, so the push and pop stay paired.
  if (!(zoom > 0) || !std::isfinite(zoom) || !std::isfinite(scroll)) return;
  UI_Color color = th.palette.color_text_0;
  ui_parent_push(ui, grid);
  auto bar = [&](double x0, double x1, float alpha) {
    UI_Block* b = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, (float)(x1 - x0)), ui_size(UI_Size_Type::fill, 1),
                                  0, UI_Layout_Direction::horizontal, ui_color_alpha_scaled(color, alpha));
    b->layout.size[0].subpixel = true;
    b->layout.position[0] = {UI_Position_Type::pixel_offset, (float)x0, true};
    b->layout.position[1] = {UI_Position_Type::pixel_offset, 0, false};
  };
  // Bands fade in with their width: nothing at 1 pixel per ten seconds, half strength at 11, full
  // at 21.
  double a = std::clamp((zoom * 10 - 1) / 20, 0.0, 1.0);
  if (a > 0) {
    int64_t k0 = (int64_t)std::floor(std::max(scroll / zoom, 0.0) / 10);
    int64_t k1 = (int64_t)std::ceil((scroll + w) / zoom / 10);
    // Bands cover the even ten-second spans, so an odd start moves up by one: a left edge at 35 s
    // gives k0 = 3 and a first band at 40 s.
    for (int64_t k = k0 + (k0 & 1); k <= k1; k += 2) {
      double x0 = zoom * 10 * (double)k - scroll, x1 = zoom * (10 * (double)k + 10) - scroll;
      if (x1 < 0 || x0 > w) continue;
      bar(x0, x1, (float)std::clamp(a * 0.05, 0.0, 1.0));
    }
  }
  // Frame lines: none for a sequence without a whole frame rate, which
  // would divide by nothing.
  int64_t fps = app->project.timeline ? app->project.timeline->sequence_timebase : 0;
  double ppf = fps >= 1 ? zoom / (double)fps : 0;
  if (fps >= 1 && ppf >= 5) {
    // Fades from 0 at 5 pixels per frame to 0.2 at 7. At zoom 180 and 30 frames per second a frame
    // is 6 pixels wide, so b is 0.1 and whole-second lines get 0.4.
    double b = std::clamp((ppf - 5) / 10, 0.0, 0.2);
    int64_t j0 = (int64_t)std::floor((double)fps * std::max(scroll / zoom, 0.0));
    int64_t j1 = (int64_t)std::ceil((double)fps * (w + scroll) / zoom);
    for (int64_t j = j0; j <= j1; j++) {
      double x = zoom * (double)j / (double)fps - scroll;
      if (x < 0 || x >= w) continue;
      bar(x, x + 1, (float)(j % fps == 0 ? std::min(4 * b, 1.0) : b));
    }
  }
  ui_parent_pop(ui);
}
