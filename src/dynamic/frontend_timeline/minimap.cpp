/*
 * Draws the whole timeline as a small strip with the visible part marked by a rectangle, and lets
 * the pointer pan and zoom the view from there. `timeline_minimap` collects the tracks' clip
 * ranges, the markers and the playhead from the project and hands them to
 * `timeline_minimap_build`. That function derives one time-to-points mapping per frame with
 * `minimap_map`, handles the gestures against it, and draws everything with the same mapping.
 * Gestures write only `target_zoom` and `target_scroll_x`, while the drawing reads `zoom` and
 * `scroll_x`. The state of a running drag is kept in the panel state between frames.
 */
#include "src/dynamic/frontend_timeline/minimap.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_timeline/draw_context.h"
#include "src/dynamic/frontend_timeline/place.h"
#include "src/dynamic/frontend_timeline/timeline.h"
#include "src/dynamic/main.h"

namespace {

// Part numbers mixed with the panel's ID; they must differ from each other so that no two parts of
// the strip share an identifier.
constexpr uint32_t MINIMAP_STRIP = 0x3e4d0001u;
constexpr uint32_t MINIMAP_LANES = 0x3e4d0002u;
constexpr uint32_t MINIMAP_RECT = 0x3e4d0003u;
constexpr uint32_t MINIMAP_HANDLE_BEGIN = 0x3e4d0004u;
constexpr uint32_t MINIMAP_HANDLE_END = 0x3e4d0005u;
constexpr uint32_t MINIMAP_PLAYHEAD = 0x3e4d0006u;

// Alpha is the lowest byte, so the colour itself is kept and any alpha it had is replaced.
UI_Color _minimap_alpha(UI_Color c, uint8_t alpha) { return (c & 0xFFFFFF00u) | alpha; }

double _minimap_zoom_clamped(double zoom) { return std::clamp(zoom, TIMELINE_ZOOM_MIN, TIMELINE_ZOOM_MAX); }

// A press on a handle records the view it started from; while the button
// stays down the dragged edge follows the pointer and the other one stays.
void _minimap_handle_drag(UI_Context* ui, Panel_State_Timeline* s, UI_ID panel, const Minimap_Map& m, double w,
                          double mouse) {
  for (bool end : {false, true}) {
    if (!ui_pressed(ui, timeline_minimap_handle_id(panel, end))) continue;
    s->minimap_handle = end ? Frontend_Handle_State::end : Frontend_Handle_State::begin;
    s->minimap_handle_start_mouse_x = mouse;
    // The targets are recorded, not the view as drawn, so a handle pressed while the view is still
    // moving starts from where it is heading.
    s->minimap_handle_start_scroll = s->target_scroll_x;
    s->minimap_handle_start_zoom = s->target_zoom;
  }
  if (s->minimap_handle == Frontend_Handle_State::none) return;
  if (!ui->mouse_buttons.left_down) {
    s->minimap_handle = Frontend_Handle_State::none;
    return;
  }
  double z0 = s->minimap_handle_start_zoom;
  // Both are divisors below; without a valid zoom or width the drag stays active but leaves the
  // view alone.
  if (!(z0 > 0) || !(w > 0)) return;
  // Pointer travel in seconds: on a strip 800 points wide showing 200 s, 80 points are 20 s.
  double d = m.span * (mouse - s->minimap_handle_start_mouse_x) / w;
  // The view's edges at the press, in seconds. Scroll 200, zoom 10 and width 800 give 20 s to 100
  // s; dragging the end by 20 s makes it 20 s to 120 s, so the zoom becomes 8 and the scroll 160.
  double s0 = s->minimap_handle_start_scroll / z0, e0 = (s->minimap_handle_start_scroll + w) / z0;
  double start = s0, end = e0;
  if (s->minimap_handle == Frontend_Handle_State::end) {
    // At least 0.01 s remains between the edges, so the division for the zoom cannot hit zero or
    // turn negative.
    end = std::max(e0 + d, s0 + 0.01);
  } else {
    // the clamp's bounds cross only for a view already shorter than 0.01 s
    start = std::clamp(s0 + d, 0.0, std::max(e0 - 0.01, 0.0));
  }
  double zoom = _minimap_zoom_clamped(w / (end - start));
  if (!std::isfinite(zoom)) return;
  s->target_zoom = zoom;
  // Computed with the clamped zoom, so the start edge stays at its time even when the zoom has
  // reached a limit.
  s->target_scroll_x = std::max(start * zoom, 0.0);
}

}  // namespace

// Works out which stretch of time the strip covers, in seconds. It holds the timeline with 5 % to
// spare and the whole visible range, whichever reaches further. Zoom 10, scroll 200, width 800 and
// an end of 100 s give a view of 20 s to 100 s and a strip from 0 to 105 s, if that is not below
// the least span.
Minimap_Map minimap_map(double zoom, double scroll_x, double width, double timeline_end) {
  Minimap_Map m = {};
  // A damaged view maps as the initial one rather than to nothing.
  if (!(zoom > 0) || !std::isfinite(zoom)) zoom = 10;
  if (!std::isfinite(scroll_x)) scroll_x = 0;
  if (!std::isfinite(timeline_end)) timeline_end = 0;
  m.view_start = scroll_x / zoom;
  m.view_end = (scroll_x + width) / zoom;
  // Zero unless the view is scrolled to before the start of the timeline.
  m.start = std::min(m.view_start, 0.0);
  double b = std::max(1.05 * timeline_end, m.view_end);
  // The least span also keeps the divisor positive for the callers, which divide by it without a
  // test, even on an empty timeline.
  m.span = std::max(b - m.start, TIMELINE_MINIMAP_SPAN_MIN);
  return m;
}

// Gives the left edge in `out[0]` and the width in `out[1]`, in points. A view too short to grab
// is widened to the minimum, but not beyond the strip, and the left edge then moves back so that
// the right one stays inside.
void minimap_view_rect(const Minimap_Map& m, double width, double out[2]) {
  double vw = std::min(std::max(width * (m.view_end - m.view_start) / m.span, (double)TIMELINE_MINIMAP_RECT_MIN), width);
  out[0] = std::min(width * (m.view_start - m.start) / m.span, width - vw);
  out[1] = vw;
}

// Splits the strip, less 4 points, among the tracks. Two video and two audio tracks get 28 / 4 = 7
// points each: a gap of 1, a height capped at 5, a pitch of 6 and a block of 4 * 6 - 1 = 23.
// Negative counts read as zero, and without tracks one lane is assumed so that nothing divides by
// zero.
Minimap_Lanes minimap_lanes(int64_t video_tracks, int64_t audio_tracks) {
  Minimap_Lanes l = {};
  l.count = std::max<int64_t>(std::max<int64_t>(video_tracks, 0) + std::max<int64_t>(audio_tracks, 0), 1);
  float h = (TIMELINE_MINIMAP_HEIGHT - 4) / (float)l.count;
  l.gap = h > 2 ? 1.0f : 0.0f;
  // Lanes are whole points and at least 1 high, so with more than 28 tracks the block grows past
  // the space and the strip clips it.
  l.height = std::floor(std::clamp(h - l.gap, 1.0f, 5.0f));
  l.pitch = l.height + l.gap;
  l.block = (float)l.count * l.pitch - l.gap;
  // Set when the leftover space is odd (28 - 23 = 5 above); the audio lanes then sit one point
  // lower. Comparing with zero also covers a negative leftover, whose remainder is -1.
  l.audio_nudge = (int64_t)(TIMELINE_MINIMAP_HEIGHT - 4 - l.block) % 2 != 0;
  return l;
}

// Draws one lane's clips as bars and returns how many it placed. Ranges must come sorted by start,
// as each is compared only with the bar being built. Merging neighbours keeps the number of blocks
// low when many clips fall on a few points.
int64_t minimap_emit(UI_Context* ui, const Clip_Time_Index_Entry* ranges, int64_t count, UI_Color color, float y,
                     float lane_height, double width, double map_start, double map_span) {
  int64_t bars = 0;
  double bar0 = 0, bar1 = 0;
  bool open = false;
  auto close = [&] {
    if (open && bar1 - bar0 > 0) {
      timeline_place(ui, 0, (float)bar0, y, (float)(bar1 - bar0), lane_height, color);
      bars++;
    }
  };
  for (int64_t i = 0; i < count; i++) {
    double start = (double)ranges[i].start / 1e9, end = (double)ranges[i].end / 1e9;
    double x0 = width * (start - map_start) / map_span;
    // A clip is at least 2 points wide, so short ones remain visible when the timeline is long.
    double x1 = x0 + std::max(width * (end - start) / map_span, 2.0);
    // Bars that overlap or lie within one point are joined. At 8 points per second, clips at 0 to
    // 1 s and 1.1 to 2 s give 0 to 8 and 8.8 to 16, which become one bar; a clip at 3 s starts a
    // new one at 24.
    if (open && x0 <= bar1 + 1) {
      // The maximum matters when a clip ends inside the bar, which must not shrink it.
      bar1 = std::max(bar1, x1);
      continue;
    }
    close();
    bar0 = x0, bar1 = x1, open = true;
  }
  // The last bar has no successor to close it; with no ranges this places nothing.
  close();
  return bars;
}

UI_ID timeline_minimap_strip_id(UI_ID panel) { return timeline_part_id(panel, MINIMAP_STRIP); }
UI_ID timeline_minimap_lanes_id(UI_ID panel) { return timeline_part_id(panel, MINIMAP_LANES); }
UI_ID timeline_minimap_rect_id(UI_ID panel) { return timeline_part_id(panel, MINIMAP_RECT); }
UI_ID timeline_minimap_handle_id(UI_ID panel, bool end) {
  return timeline_part_id(panel, end ? MINIMAP_HANDLE_END : MINIMAP_HANDLE_BEGIN);
}
UI_ID timeline_minimap_playhead_id(UI_ID panel) { return timeline_part_id(panel, MINIMAP_PLAYHEAD); }

// Handles the gestures and then builds the strip from `in` alone, without reaching into the
// project. The arrays `in` points to must stay valid for the whole call.
void timeline_minimap_build(UI_Widgets* w, Panel_State_Timeline* s, UI_ID panel, const Minimap_Input& in) {
  UI_Context* ui = w->ui;
  ui_widget_half_lives(w);
  const UI_Widget_Theme& t = w->theme;
  const float H = TIMELINE_MINIMAP_HEIGHT;
  double width = std::isfinite(in.width) ? std::max((double)in.width, 0.0) : 0.0;
  UI_ID strip_id = timeline_minimap_strip_id(panel), rect_id = timeline_minimap_rect_id(panel);
  UI_ID handle_ids[2] = {timeline_minimap_handle_id(panel, false), timeline_minimap_handle_id(panel, true)};
  // Taken before the gestures, so the mapping that interprets the pointer is the one the rectangle
  // is drawn with this frame.
  Minimap_Map m = minimap_map(s->zoom, s->scroll_x, width, in.timeline_end);
  double rect[2];
  minimap_view_rect(m, width, rect);

  // Gestures, against the strip as it was laid out last frame.
  float strip_position[2], strip_size[2];
  ui_block_logical_rect(ui, strip_id, strip_position, strip_size);
  double mouse = ui_mouse_logical(ui, 0);
  // Runs before the panning code, which is skipped while a handle is held; otherwise one press
  // could both resize and move the view.
  _minimap_handle_drag(ui, s, panel, m, width, mouse);
  bool on_map = ui->hot_id == strip_id || ui->hot_id == rect_id;
  bool double_click = on_map && w->input.double_click;
  if (double_click) {
    // An empty timeline has nothing to fit: the view zooms all the way in
    // rather than dividing by its zero length.
    double end = in.timeline_end;
    double fit = end > 0 && std::isfinite(end)
                     ? (width - (TIMELINE_MINIMAP_FIT_MARGIN + (double)t.frame_thickness_default)) / end
                     : TIMELINE_ZOOM_MAX;
    // The clamp also catches a strip narrower than the margin, where the fit comes out negative.
    s->target_zoom = _minimap_zoom_clamped(fit);
    s->target_scroll_x = 0;
    // The first press of the double click may have started a pan, which would pull the view away
    // from the fit again.
    s->minimap_dragging = false;
  }
  if (s->minimap_handle == Frontend_Handle_State::none) {
    double q = mouse - strip_position[0];
    if (!double_click && (ui_pressed(ui, strip_id) || ui_pressed(ui, rect_id))) {
      s->minimap_dragging = true;
      // A press on the rectangle keeps the grabbed point under the pointer; a press elsewhere on
      // the strip centres the rectangle on it.
      s->minimap_drag_offset = ui_pressed(ui, rect_id) ? q - rect[0] : rect[1] / 2;
    }
    if (s->minimap_dragging) {
      if (!ui->mouse_buttons.left_down) {
        s->minimap_dragging = false;
      } else if (width > 0) {
        double x = std::clamp(q - s->minimap_drag_offset, 0.0, std::max(width - rect[1], 0.0));
        // Strip points to seconds, then to scroll points: with 100 s on 800 points, x = 200 is 25
        // s, which at zoom 10 is a scroll of 250.
        double target = s->zoom * (m.start + m.span * x / width);
        if (std::isfinite(target)) s->target_scroll_x = std::max(target, 0.0);
      }
    }
  }

  // The strip.
  UI_Block* strip = ui_widget_block(ui, strip_id, ui_size(UI_Size_Type::pixels, (float)width),
                                    ui_size(UI_Size_Type::pixels, H), ui_block_clip_children | ui_block_hittest,
                                    UI_Layout_Direction::horizontal, t.background_tints_fine[0]);
  ui_parent_push(ui, strip);

  int64_t video = std::max<int64_t>(in.video_count, 0), audio = std::max<int64_t>(in.audio_count, 0);
  Minimap_Lanes lanes = minimap_lanes(video, audio);
  // The lane block is centred and starts on a whole point. Its top is negative when there are more
  // lanes than the strip can hold.
  UI_Block* block = timeline_place(ui, timeline_minimap_lanes_id(panel), 0, std::floor((H - lanes.block) / 2), -1,
                                   lanes.block, 0);
  ui_parent_push(ui, block);
  for (int64_t i = 0; i < video; i++) {
    // Video lanes are stacked upwards like the panel's rows: of three tracks, track 0 gets the
    // lowest lane at two pitches.
    float y = lanes.pitch * (float)(video - 1 - i);
    minimap_emit(ui, in.video[i].ranges, in.video[i].count, t.palette.color_clip_video_light, y, lanes.height, width,
                 m.start, m.span);
  }
  for (int64_t j = 0; j < audio; j++) {
    float y = lanes.pitch * (float)(video + j) + (lanes.audio_nudge ? 1.0f : 0.0f);
    minimap_emit(ui, in.audio[j].ranges, in.audio[j].count, t.palette.color_clip_map_audio, y, lanes.height, width,
                 m.start, m.span);
  }
  ui_parent_pop(ui);

  for (int64_t i = 0; i < in.marker_count; i++) {
    const Marker& marker = in.markers[i];
    double x = width * ((double)marker.time / 1e9 - m.start) / m.span;
    // A line is one point wide, so one starting up to a point left of the strip is still built.
    if (x < -1 || x > width) continue;
    UI_Color c = marker.color ? marker.color : t.palette.color_marker;
    timeline_place(ui, 0, (float)x, 0, 1, H, ui_color_alpha_scaled(c, 0.7f));
  }

  // A pan that began on the bare strip does not hold the rectangle itself, so the drag flag is
  // tested as well.
  bool held = ui_held(ui, rect_id) || s->minimap_dragging;
  UI_Color fill = ui_color_alpha_scaled(t.palette.color_text_0, 0.022f);
  if (held) fill = _minimap_alpha(t.palette.color_text_0, 5);
  else if (ui->hot_id == rect_id) fill = _minimap_alpha(t.palette.color_text_0, 15);
  UI_Block* r = timeline_place(ui, rect_id, (float)rect[0], 0, (float)rect[1], H, fill, ui_block_hittest);
  r->style.colors[(int)UI_Color_Type::frame] = ui_color_alpha_scaled(t.palette.color_text_0, 0.38f);
  r->style.frame_thickness = t.frame_thickness_default;
  for (UI_Half& c : r->style.corner_roundness) c = t.corner_roundness_default / 2;
  r->style.animation_flags = ui_animate_color;
  r->style.animation_alphas[ui_alpha_color] = t.animation_half_lives[2];
  ui_parent_push(ui, r);
  for (int e = 0; e < 2; e++) {
    UI_ID id = handle_ids[e];
    bool dragged = s->minimap_handle == (e ? Frontend_Handle_State::end : Frontend_Handle_State::begin);
    // Hovering reveals a handle only while nothing else is active, so handles do not light up as
    // another drag passes over them.
    bool shown = ui_held(ui, id) || dragged || (ui->hot_id == id && ui->active_id == 0);
    float x = e ? (float)rect[1] - TIMELINE_MINIMAP_HANDLE_WIDTH : 0;
    // The hidden state keeps the colour and drops only the alpha, so the animation fades the
    // handle. It can be hit all the same, which is how hovering finds it.
    UI_Color c = shown ? ui_color_alpha_scaled(t.palette.color_text_0, 0.67f) : _minimap_alpha(t.palette.color_text_0, 0);
    UI_Block* h = timeline_place(ui, id, x, 0, TIMELINE_MINIMAP_HANDLE_WIDTH, H, c, ui_block_hittest);
    for (UI_Half& k : h->style.corner_roundness) k = t.corner_roundness_default / 2;
    h->style.animation_flags = ui_animate_color;
    h->style.animation_alphas[ui_alpha_color] = t.animation_half_lives[2];
    if (shown) {
      UI_Cursor cur = ui->cursor_requested;
      bool resizing = cur == UI_Cursor::size_we || cur == UI_Cursor::size_ns || cur == UI_Cursor::size_nwse ||
                      cur == UI_Cursor::size_nesw;
      // A resize cursor already requested during a drag is left alone.
      if (!(ui->mouse_buttons.left_down && resizing)) ui_request_cursor(ui, UI_Cursor::size_we);
    }
  }
  ui_parent_pop(ui);

  double p = width * ((double)in.playhead / 1e9 - m.start) / m.span;
  if (p >= 0 && p < width) {
    timeline_place(ui, timeline_minimap_playhead_id(panel), (float)p, 0, 1, H, t.palette.color_frame_highlight);
  }
  ui_parent_pop(ui);
}

// Gathers the project's data for one frame and builds the minimap from it. The lane vectors are
// locals that `in` only points into, so they must outlive the call at the end.
void timeline_minimap(App_State* app, Panel_State_Timeline* state, const Timeline_Draw_Context* draw, UI_ID panel,
                      float width) {
  Timeline_Document* doc = app->project.timeline;
  // The time index has two buffers and the low bit of `current` picks one. The acquire load keeps
  // the reads of that buffer from being moved ahead of the choice.
  const Clip_Time_Index_Buffer& index = doc->time_index.buffers[doc->time_index.current.load(std::memory_order_acquire) & 1];
  // A stale handle or a slot out of range draws as an empty lane.
  auto lanes = [&](const Track_Handle* list, int64_t count) {
    std::vector<Minimap_Lane> out((size_t)std::clamp<int64_t>(count, 0, TRACK_POOL_SIZE));
    for (size_t i = 0; i < out.size(); i++) {
      uint32_t slot = handle_index(list[i]);
      // The skipped entry stays in the list with no ranges, so the lanes after it keep their rows.
      if (slot == 0 || slot >= TRACK_POOL_SIZE || !track_get(doc, list[i])) continue;
      out[i] = {index.lists[slot].data, index.lists[slot].count};
    }
    return out;
  };
  std::vector<Minimap_Lane> video = lanes(doc->video_tracks, doc->video_track_count);
  std::vector<Minimap_Lane> audio = lanes(doc->audio_tracks, doc->audio_track_count);
  Minimap_Input in = {};
  in.width = width;
  in.timeline_end = doc->timeline_end_seconds;
  in.video = video.data();
  in.video_count = (int64_t)video.size();
  in.audio = audio.data();
  in.audio_count = (int64_t)audio.size();
  in.markers = app->project.document.markers;
  in.marker_count = std::clamp<int64_t>(app->project.document.marker_count, 0, MARKERS_MAX);
  in.playhead = draw->playhead_ns;
  timeline_minimap_build(&app->widgets, state, panel, in);
}
