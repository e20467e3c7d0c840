/*
 * Computes the geometry of a timeline panel and draws a few small shapes from it. The column and
 * section layouts turn the panel's size and the divider shares kept in its state into widths and
 * heights; the row functions then stack track heights inside a section, video upwards from the
 * boundary and audio downwards. Video rows depend on section_viewport_h_video, and rows in both
 * sections on the height snapshot, so both must be current before rows are placed or hit-tested.
 * Height changes are queued, written by timeline_track_heights_apply, and show in snapshotted rows
 * once the next snapshot is taken.
 */
#include "src/dynamic/frontend_timeline/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib/ui/draw.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/main.h"

namespace {

// A height read from a damaged project could be anything; rows stay
// between the least height and this, so the view stays finite.
constexpr int64_t LAYOUT_TRACK_HEIGHT_MAX = 4096;

float _layout_dpi(App_State* app) {
  UI_Window* w = ui_window_current(&app->ui);
  return w ? w->dpi_scale : 1.0f;
}

// Linear search of the section's list; -1 when the track is not in it, which the drawing functions
// below take as nothing to draw.
int64_t _layout_track_row(App_State* app, Track_Handle track, bool is_video) {
  int64_t n;
  const Track_Handle* list = timeline_track_list(app, is_video, &n);
  // A null handle would otherwise match a zero entry in the list.
  if (!track) return -1;
  for (int64_t i = 0; i < n; i++)
    if (list[i] == track) return i;
  return -1;
}

// Rounds a length in points to whole device pixels: 41 points at a scale of 1.5 are 61.5 pixels,
// rounded to 62, which gives 41.33 points.
float _layout_snap(float value, float dpi) { return dpi > 0 ? std::round(value * dpi) / dpi : value; }

float _layout_animation_time(App_State* app) { return app->animations_enabled ? app->ui_style->animation_time : 0.0f; }

UI_Block* _layout_block(App_State* app, UI_ID id, UI_Size x, UI_Size y, uint32_t flags, UI_Color fill = 0) {
  return ui_widget_block(&app->ui, id, x, y, flags, UI_Layout_Direction::vertical, fill);
}

UI_Size _layout_px(float v) { return ui_size(UI_Size_Type::pixels, v); }

void _layout_place(UI_Block* b, float x, float y) {
  b->layout.position[0] = {UI_Position_Type::pixel_offset, x, true};
  b->layout.position[1] = {UI_Position_Type::pixel_offset, y, true};
}

}  // namespace

// Mixing in the panel's ID keeps the same block apart in two panels, and lets other functions look
// a block up again without holding a pointer to it.
UI_ID timeline_block_id(UI_ID panel, Timeline_Block block) { return ui_id_mix((uint32_t)block, panel); }

UI_ID timeline_track_area_id(UI_ID panel, bool is_video) {
  return timeline_block_id(panel, is_video ? Timeline_Block::video_track_area : Timeline_Block::audio_track_area);
}

// --- Track heights -------------------------------------------------------------

float _track_height_uncached(App_State* app, Track_Handle track) {
  // Reading a height also stores the default for a track that has none yet.
  auto [entry, inserted] = app->track_heights.try_emplace(track, (int64_t)TIMELINE_TRACK_HEIGHT_DEFAULT);
  (void)inserted;
  // Only the returned value is clamped; the stored entry stays as it was read.
  float h = (float)std::clamp<int64_t>(entry->second, TRACK_HEIGHT_MIN, LAYOUT_TRACK_HEIGHT_MAX);
  return _layout_snap(h, _layout_dpi(app));
}

// The snapshot wins over the stored height, so rows measured at different points of a frame agree.
// A slot of 0 means no snapshot was taken for it, and the height is then worked out from the map.
float track_height(App_State* app, const Panel_State_Timeline* state, Track_Handle track) {
  uint32_t slot = handle_index(track);
  if (slot < TRACK_POOL_SIZE && state->frame_track_heights[slot] > 0) return state->frame_track_heights[slot];
  return _track_height_uncached(app, track);
}

float tracks_height_sum(App_State* app, const Panel_State_Timeline* state, const Track_Handle* tracks,
                        int64_t count) {
  float sum = 0;
  for (int64_t i = 0; i < count; i++) sum += track_height(app, state, tracks[i]);
  return sum;
}

// Fixes the heights of both sections' tracks at the current display scale. Clearing the array
// first makes tracks that have left the lists fall back to the uncached path instead of keeping an
// old height.
void timeline_snapshot_track_heights(App_State* app, Panel_State_Timeline* state) {
  std::memset(state->frame_track_heights, 0, sizeof state->frame_track_heights);
  for (bool video : {true, false}) {
    int64_t n;
    const Track_Handle* list = timeline_track_list(app, video, &n);
    for (int64_t i = 0; i < n; i++) {
      uint32_t slot = handle_index(list[i]);
      // a stale or foreign handle from a damaged file gets no snapshot slot
      if (slot < TRACK_POOL_SIZE && list[i]) state->frame_track_heights[slot] = _track_height_uncached(app, list[i]);
    }
  }
}

void timeline_track_height_schedule(App_State* app, Track_Handle track, int64_t height) {
  app->track_height_updates.push_back({track, height});
}

// Updates run in the order they were queued, so the last one for a track wins. The queue is
// emptied even when there is no document.
void timeline_track_heights_apply(App_State* app) {
  Timeline_Document* doc = app->project.timeline;
  for (const Track_Height_Update& u : app->track_height_updates) {
    // A track may have been deleted since its height was queued; writing it anyway would leave an
    // entry for a track that no longer exists.
    if (!doc || !fixed_slot_map_get(&doc->tracks, u.track)) continue;
    app->track_heights[u.track] = std::clamp<int64_t>(u.height, TRACK_HEIGHT_MIN, LAYOUT_TRACK_HEIGHT_MAX);
  }
  app->track_height_updates.clear();
}

// --- Rows --------------------------------------------------------------------------

const Track_Handle* timeline_track_list(App_State* app, bool is_video, int64_t* count) {
  Timeline_Document* doc = app->project.timeline;
  *count = 0;
  // Callers loop up to the count, so the null list that goes with a count of 0 is not read.
  if (!doc) return nullptr;
  int64_t n = is_video ? doc->video_track_count : doc->audio_track_count;
  *count = std::clamp<int64_t>(n, 0, TRACK_POOL_SIZE);
  return is_video ? doc->video_tracks : doc->audio_tracks;
}

bool timeline_track_locked(App_State* app, Track_Handle track) {
  const Track* t = app->project.timeline ? fixed_slot_map_get(&app->project.timeline->tracks, track) : nullptr;
  // A missing document or track counts as unlocked.
  return t && (t->flags & track_locked);
}

// The y of the topmost video row inside the section. Above it lie the empty band and the rows
// reserved for tracks a drag would create. Audio rows start at 0.
float section_tracks_top(App_State* app, const Panel_State_Timeline* state, Timeline_Section_Type section) {
  if (section != Timeline_Section_Type::video) return 0;
  int64_t n;
  const Track_Handle* list = timeline_track_list(app, true, &n);
  float phantom = (float)std::clamp<int64_t>(state->drag_phantom_video_tracks, 0, TRACK_POOL_SIZE) *
                  TIMELINE_TRACK_HEIGHT_DEFAULT;
  float used = phantom + tracks_height_sum(app, state, list, n) + TIMELINE_EMPTY_BAND;
  float top = phantom + TIMELINE_EMPTY_BAND;
  // Spare height goes above the rows, so they rest on the section's bottom edge. With a viewport
  // of 300, rows totalling 80, a band of, say, 30 and no phantom rows, 190 points are spare and
  // the top is 220, so the rows fill 220 to 300. While there is room, phantom rows therefore do
  // not move the real ones.
  if (state->section_viewport_h_video > used) top += state->section_viewport_h_video - used;
  return top;
}

float track_row_top(App_State* app, const Panel_State_Timeline* state, int64_t row, bool is_video) {
  int64_t n;
  const Track_Handle* list = timeline_track_list(app, is_video, &n);
  float y = 0;
  if (is_video) {
    y = section_tracks_top(app, state, Timeline_Section_Type::video);
    // Row 0 is the lowest video row, so the rows with higher numbers are the ones above it. For
    // heights 40, 60 and 50 of rows 0 to 2, row 0 starts 110 points below the section's top row.
    for (int64_t i = n - 1; i > row && i >= 0; i--) y += track_height(app, state, list[i]);
  } else {
    for (int64_t i = 0; i < row && i < n; i++) y += track_height(app, state, list[i]);
  }
  return y;
}

// Like track_row_top, but also places rows past the end of the list, as if each had the default
// height.
float track_row_top_any(App_State* app, const Panel_State_Timeline* state, int64_t row, bool is_video) {
  int64_t n;
  const Track_Handle* list = timeline_track_list(app, is_video, &n);
  if (row >= 0 && row < n) return track_row_top(app, state, row, is_video);
  if (is_video) {
    float top = section_tracks_top(app, state, Timeline_Section_Type::video);
    // The first row past the end, row n, sits one default height above the top row, hence the + 1;
    // audio needs none, because its row n starts right where the last track ends.
    return row < 0 ? top : top - TIMELINE_TRACK_HEIGHT_DEFAULT * (float)(row - n + 1);
  }
  if (row < 0) return 0;
  return tracks_height_sum(app, state, list, n) + TIMELINE_TRACK_HEIGHT_DEFAULT * (float)(row - n);
}

// Finds the row under y, in the section's unscrolled coordinates. The result is a track's row, or
// the track count with new_track_area set when y is beyond the outermost row, or -1 on the
// boundary side of row 0. The three output pointers may be null.
int64_t track_row_at_y(App_State* app, const Panel_State_Timeline* state, bool is_video, float y,
                       Track_Handle* track, bool* new_track_area, float* row_top) {
  Track_Handle found_track = 0;
  bool found_new = false;
  float found_top = 0;
  int64_t found = -1;
  int64_t n;
  const Track_Handle* list = timeline_track_list(app, is_video, &n);
  if (is_video) {
    float top = section_tracks_top(app, state, Timeline_Section_Type::video);
    if (y < top) {
      found = n;
      found_new = true;
      found_top = top - TIMELINE_TRACK_HEIGHT_DEFAULT;
    } else {
      float cursor = top;
      for (int64_t i = n - 1; i >= 0; i--) {
        float h = track_height(app, state, list[i]);
        // The ranges are half open, so an edge shared by two rows belongs to the lower one on
        // screen.
        if (y >= cursor && y < cursor + h) {
          found = i;
          found_track = list[i];
          found_top = cursor;
          break;
        }
        cursor += h;
      }
    }
  } else {
    float cursor = 0;
    for (int64_t i = 0; i < n && found < 0; i++) {
      float h = track_height(app, state, list[i]);
      if (y >= cursor && y < cursor + h) {
        found = i;
        found_track = list[i];
        found_top = cursor;
      }
      cursor += h;
    }
    if (found < 0 && y >= cursor) {
      found = n;
      found_new = true;
      found_top = cursor;
    }
  }
  if (track) *track = found_track;
  if (new_track_area) *new_track_area = found_new;
  if (row_top) *row_top = found_top;
  return found;
}

bool section_pointer_over_tracks(App_State* app, const Panel_State_Timeline* state, bool is_video, float area_y) {
  int64_t n;
  const Track_Handle* list = timeline_track_list(app, is_video, &n);
  // area_y moves the pointer from window to area coordinates. The empty space beyond the outermost
  // track does not count as over the tracks.
  float d = ui_mouse_logical(&app->ui, 1) - area_y;
  float c = is_video ? section_tracks_top(app, state, Timeline_Section_Type::video) : 0;
  return c <= d && d < c + tracks_height_sum(app, state, list, n);
}

// Moves the track cursor only when y hits an existing track, but returns the row in any case, so a
// caller can get the track count or -1. Each section keeps its own cursor index.
int64_t track_cursor_set_from_y(App_State* app, const Panel_State_Timeline* state, bool is_video, float y) {
  bool new_track = false;
  int64_t n;
  timeline_track_list(app, is_video, &n);
  int64_t row = track_row_at_y(app, state, is_video, y, nullptr, &new_track, nullptr);
  if (row >= 0 && row < n && !new_track) {
    Track_Cursor* c = &app->editor.track_cursor;
    c->section = is_video ? 0 : 1;
    c->index[c->section] = row;
  }
  return row;
}

// --- Small drawings ------------------------------------------------------------------

UI_Block* timeline_overlay_rect(App_State* app, UI_Block* parent, UI_Color fill, UI_Color frame, UI_ID id, float x0,
                                float y0, float x1, float y1, float opacity) {
  if (!parent) return nullptr;
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  ui_parent_push(ui, parent);
  // At least one point each way, so an empty or reversed range still shows.
  UI_Size w = _layout_px(std::max(x1 - x0, 1.0f)), h = _layout_px(std::max(y1 - y0, 1.0f));
  w.subpixel = h.subpixel = true;
  UI_Block* b = _layout_block(app, id, w, h, ui_block_hatched_frame, fill);
  _layout_place(b, x0, y0);
  b->style.colors[(int)UI_Color_Type::frame] = frame;
  b->style.frame_thickness = th.frame_thickness_default;
  for (UI_Half& r : b->style.corner_roundness) r = th.corner_roundness_default;
  // Multiplied rather than assigned, to keep the opacity the block already has.
  b->opacity *= opacity;
  ui_parent_pop(ui);
  return b;
}

void timeline_range_cursor_draw(App_State* app, const Panel_State_Timeline* state, Track_Handle track, bool is_video,
                                int64_t time_ns) {
  int64_t row = _layout_track_row(app, track, is_video);
  if (row < 0) return;
  float x = (float)timeline_x_of(state, (double)time_ns);
  float top = track_row_top(app, state, row, is_video), h = track_height(app, state, track);
  // faint while a range selection press or drag runs
  UI_Color color = app->ui_style->palette.color_frame_highlight;
  if (app->editor.range_drag.phase == 1) color = ui_color_alpha_scaled(color, 0.4f);
  UI_Size one = _layout_px(1), cap_w = _layout_px(8);
  // The line fills the gap between the caps: it runs from top + 1 to top + h, where the lower cap
  // begins.
  UI_Block* line = _layout_block(app, 0, one, _layout_px(std::max(h - 1, 0.0f)), 0, color);
  _layout_place(line, x, top + 1);
  for (float y : {top, top + h}) {
    UI_Block* cap = _layout_block(app, 0, cap_w, one, 0, color);
    // Centres the 8-point cap on the 1-point line: both have their middle at x + 0.5.
    _layout_place(cap, x - 4 + 0.5f, y);
  }
}

void range_highlight_shape(App_State* app, UI_Block* parent, const Panel_State_Timeline* state, Track_Handle track,
                           bool is_video, int64_t start_ns, int64_t end_ns) {
  int64_t row = _layout_track_row(app, track, is_video);
  if (row < 0 || !parent) return;
  UI_Free_Shape* shape = ui_free_shape_add(&app->ui, parent, UI_Command_Tag::rect);
  if (!shape) return;
  double x0 = timeline_x_of(state, (double)start_ns);
  double x1 = timeline_x_of(state, (double)end_ns);
  float top = track_row_top(app, state, row, is_video), h = track_height(app, state, track);
  shape->position[0] = {UI_Position_Type::pixel_offset, (float)x0, true};
  // The shape reaches 3 points past the row on both sides, so a row 40 tall at y 100 is covered
  // from 97 to 143.
  shape->position[1] = {UI_Position_Type::pixel_offset, top - 3, true};
  shape->size[0] = _layout_px((float)std::max(x1 - x0, 1.0));
  shape->size[1] = _layout_px(h + 6);
  shape->size[0].subpixel = shape->size[1].subpixel = true;
  for (UI_Half& r : shape->corner_roundness) r = 2.0f;
}

// --- Panel layout ---------------------------------------------------------------------

Timeline_Columns timeline_layout_columns(App_State* app, Panel_State_Timeline* state, UI_ID panel, float width) {
  float dpi = _layout_dpi(app);
  if (!(dpi > 0)) dpi = 1;
  float avail = std::max(std::round(width * dpi) - dpi * (2 * TIMELINE_PANEL_PADDING) * 2, 0.0f);
  // Turns the least sidebar width into a share of the available pixels: a minimum of 120 points at
  // scale 2 over 1200 pixels would give 0.2. Capping it at the largest share keeps the bounds of
  // the clamp below in order on a narrow panel.
  float min_share = avail > 0 ? std::min(TIMELINE_SIDEBAR_MIN * dpi / avail, TIMELINE_SIDEBAR_MAX_SHARE) : 0.05f;
  UI_ID divider = timeline_block_id(panel, Timeline_Block::divider_sidebar);
  float share = state->sidebar_div;
  // While the divider is held, sidebar_fract is the input and is copied to sidebar_div. Otherwise
  // sidebar_fract is derived again from sidebar_div, so a panel that was narrow for a while gets
  // its chosen share back when it widens.
  if (app->ui.active_id == divider || app->ui.active_id_previous == divider) {
    share = state->sidebar_fract;
    state->sidebar_div = share;
  }
  if (!std::isfinite(share)) share = 0.15f;
  state->sidebar_fract = std::clamp(share, min_share, TIMELINE_SIDEBAR_MAX_SHARE);
  float sidebar = std::floor(state->sidebar_fract * std::trunc(avail));
  Timeline_Columns c;
  c.sidebar = sidebar / dpi;
  c.track_area = std::floor(std::max(avail - sidebar, 0.0f)) / dpi;
  if (c.track_area < 1) {
    UI_Window* w = ui_window_current(&app->ui);
    c.track_area = std::max((w ? w->size[0] / std::max(w->dpi_scale, 0.0001f) : 0) - TIMELINE_SIDEBAR_FALLBACK_MARGIN,
                            1.0f);
  }
  state->view_width = c.track_area;
  return c;
}

float timeline_divider_margin(float sections_height) {
  // Written as a negation so that NaN takes this path too.
  if (!(sections_height > 0)) return 0.05f;
  return std::max((TIMELINE_RULER_HEIGHT * 0.5f + TIMELINE_DIVIDER_MARGIN) / sections_height, 0.05f);
}

// Eases the two divider shares towards their targets, then turns them into section heights in
// whole pixels. The rows of the video section are placed from the height set here.
void timeline_layout_sections(App_State* app, Panel_State_Timeline* state, UI_ID panel) {
  UI_Context* ui = &app->ui;
  float dpi = _layout_dpi(app);
  float pos[2], size[2];
  ui_block_logical_rect(ui, timeline_block_id(panel, Timeline_Block::content), pos, size);
  float h_prev = std::isfinite(size[1]) ? size[1] : 0;
  float H = std::max(h_prev - (TIMELINE_RULER_HEIGHT + 1), 0.0f);
  double dt = app->editor.frame_dt;
  // The factor is ln 2, which makes the animation time a half-life. The small addend avoids
  // dividing by zero when animations are off; the step is then so large that the value lands on
  // its target almost at once.
  float a = (float)dt * 0.6931472f / (_layout_animation_time(app) + 0.00001f);
  float k = 1 - 1 / (1 + a + 0.48f * a * a + 0.235f * a * a * a);
  struct Divider {
    float* value;
    float* target;
    Timeline_Block id;
  };
  for (Divider d : {Divider{&state->div_0, &state->div_0_target, Timeline_Block::divider_video},
                    Divider{&state->div_1, &state->div_1_target, Timeline_Block::divider_effects}}) {
    if (!std::isfinite(*d.value)) *d.value = 0;
    if (!std::isfinite(*d.target)) *d.target = *d.value;
    UI_ID id = timeline_block_id(panel, d.id);
    // A held divider is written directly by timeline_section_divider; the target follows it, so
    // the section does not slide back on release.
    if (ui->active_id == id) {
      *d.target = *d.value;
      continue;
    }
    float scale = H * dpi;
    if (scale > 0) *d.target = std::round(*d.target * scale) / scale;
    *d.value = *d.target * k + *d.value * (1 - k);
    // Easing alone would only creep closer, so the last half pixel is skipped.
    if (dpi * H * std::fabs(*d.value - *d.target) < 0.5f) *d.value = *d.target;
  }
  state->section_viewport_h_video = dpi > 0 ? std::round(state->div_0 * H * dpi) / dpi : state->div_0 * H;
  state->section_viewport_h_effects = dpi > 0 ? std::round(state->div_1 * H * dpi) / dpi : state->div_1 * H;
  // The second gap is there only with an open effects section, and is no taller than that section
  // while it opens or closes.
  float e = state->div_1 > 0 ? std::min(state->section_viewport_h_effects, TIMELINE_SECTION_GAP) : 0;
  float audio = H + TIMELINE_RULER_HEIGHT + 1 - state->section_viewport_h_video - state->section_viewport_h_effects -
                TIMELINE_SECTION_GAP - e - TIMELINE_MINIMAP_HEIGHT;
  state->section_viewport_h_audio = std::max(dpi > 0 ? std::floor(audio * dpi) / dpi : audio, 0.0f);
  // Reset on each call, so a drag has to set it again afterwards to count for the frame.
  state->any_track_div_dragging = false;
}

void timeline_section_divider(App_State* app, Panel_State_Timeline* state, UI_ID panel, bool below_video) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  UI_ID id = timeline_block_id(panel, below_video ? Timeline_Block::divider_video : Timeline_Block::divider_effects);
  UI_ID sections = timeline_block_id(panel, Timeline_Block::content);
  bool effects_open = state->section_viewport_h_effects > 0;
  float height = below_video || effects_open ? TIMELINE_SECTION_GAP : 0;
  // With the effects section closed its divider takes no space and cannot be grabbed.
  if (height <= 0) return;
  UI_Block* b = _layout_block(app, id, ui_size(UI_Size_Type::fill, 1), _layout_px(height), ui_block_hittest,
                              ui_hovered(ui, id) || ui->active_id == id ? th.palette.color_frame_highlight
                                                                         : th.background_tints[1]);
  (void)b;
  if (ui_hovered(ui, id) || ui->active_id == id) ui_request_cursor(ui, UI_Cursor::size_ns);
  if (ui->active_id != id) return;
  // The divider writes the share of the section height under the pointer.
  float pos[2], size[2];
  ui_block_logical_rect(ui, sections, pos, size);
  float H = std::max(size[1] - (TIMELINE_RULER_HEIGHT + 1), 0.0f);
  if (!(H > 0)) return;
  float m = timeline_divider_margin(H);
  // The pointer's position as a share of the height below the ruler, the same base
  // timeline_layout_sections multiplies by.
  float y = (ui_mouse_logical(ui, 1) - pos[1] - (TIMELINE_RULER_HEIGHT + 1)) / H;
  if (below_video) {
    float f = effects_open ? 1 - state->div_1 : 1;
    // The video share leaves room for the effects share and one margin: with div_1 at 0.2 and a
    // margin of 0.05 it stays within 0.05 to 0.75. The inner max keeps the upper bound from
    // falling below the lower one, which std::clamp does not allow.
    state->div_0 = std::clamp(y, m, std::max(f - m, m));
  } else {
    // The pointer marks the lower end of the effects section, so the video share comes off: a
    // pointer at 0.8 with div_0 at 0.5 gives 0.3.
    state->div_1 = std::clamp(y - state->div_0, m, std::max(1 - state->div_0 - m, m));
  }
}

void timeline_recording_indicator(App_State* app, const Panel_State_Timeline* state, UI_ID panel, float area_x) {
  // The acquire load comes before the recording's fields are read, so writes made before a
  // matching release store are visible here.
  if (!app->audio.recording_active.load(std::memory_order_acquire)) return;
  const Audio_Recording& r = app->audio.recording;
  int64_t row = _layout_track_row(app, r.track, false);
  if (row < 0) return;
  const UI_Widget_Theme& th = *app->ui_style;
  // 96000 frames at a rate of 48000 make 2.0 seconds, and at a zoom of 100 the block is 200 points
  // wide. A rate of 0 counts as no time instead of dividing by it.
  float seconds = r.capture_rate > 0 ? (float)r.frames_captured.load(std::memory_order_relaxed) / (float)r.capture_rate
                                     : 0.0f;
  float scroll = state->scroll_y_audio_offset[1];
  float x = (float)timeline_x_of(state, (double)r.start_ns);
  // Row tops ignore scrolling, so the audio section's offset is taken off here, just as area_x is
  // added to x below.
  float top = track_row_top(app, state, row, false) - scroll;
  float h = track_height(app, state, r.track);
  UI_Color rec = th.palette.color_meter_red;
  UI_Color fill = ui_color_alpha_scaled(rec, 0.6f);
  UI_Block* b = _layout_block(app, timeline_block_id(panel, Timeline_Block::recording_indicator),
                              _layout_px(std::max(seconds * (float)state->zoom, 0.0f)), _layout_px(std::max(h - 4, 0.0f)),
                              ui_block_clip_children, fill);
  _layout_place(b, area_x + x, top + 2);
  b->style.colors[(int)UI_Color_Type::frame] = rec;
  b->style.frame_thickness = 1;
  ui_parent_push(&app->ui, b);
  char text[32];
  int length = std::snprintf(text, sizeof text, "REC %.1fs", (double)seconds);
  ui_text(&app->ui, th.font_size_default, th.palette.color_text_0, text, length);
  ui_parent_pop(&app->ui);
}
