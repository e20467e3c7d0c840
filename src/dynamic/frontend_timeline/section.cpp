/*
 * Builds the block tree of one timeline section, video or audio. timeline_draw_section opens a
 * container, puts a scroll view with the header column and the track area in it, and fills the
 * area in a fixed order: clips, track overlays, shown frames, cursor marks, export progress. Row
 * tops and heights are read from ctx->rows, which must be filled beforehand, while x positions
 * come from the panel's zoom and scroll. Clips are read from the document's time index, and each
 * row is walked once from left to right, so that neighbouring narrow clips can be collected into
 * one band.
 */
#include "src/dynamic/frontend_timeline/section.h"

#include <algorithm>
#include <cmath>

#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/timeline/clip_selected.h"
#include "src/dynamic/timeline/time_index.h"

namespace {

constexpr uint32_t SECTION_ID_CONTAINER = 0x5ec70001u;  // + 1 for audio
// This id and the scroll, header and overlay ids below also take + 1 for audio, so the value after
// each has to stay free.
constexpr uint32_t SECTION_ID_BACKGROUND = 0x5ec70003u;
constexpr uint32_t SECTION_ID_SCROLL = 0x5ec70005u;
constexpr uint32_t SECTION_ID_HEADERS = 0x5ec70007u;
constexpr uint32_t SECTION_ID_OVERLAY = 0x5ec70009u;
constexpr uint32_t SECTION_ID_BAND = 0x5ec70011u;
constexpr uint32_t SECTION_ID_LOCK = 0x5ec70012u;
constexpr uint32_t SECTION_ID_DIM = 0x5ec70013u;
constexpr uint32_t SECTION_ID_SHOWN = 0x5ec70014u;
constexpr uint32_t SECTION_ID_EXPORT = 0x5ec70015u;  // + 1 for audio
constexpr uint32_t SECTION_ID_CURSOR_MARK = 0x5ec70017u;
constexpr uint32_t SECTION_ID_AUDIO_FADE = 0x5ec70018u;

constexpr int32_t SECTION_SHADER_HATCH = 3;

// A run of narrow clips being merged.
struct Section_Band {
  // While this is false no run is being collected and the other fields are leftovers.
  bool open;
  // Left and right edge in track area pixels.
  float x0, x1;
  bool any_selected, all_selected;
};

// ns from seconds, held inside what a clip time can be.
int64_t section_ns(double seconds) {
  double ns = seconds * 1e9;
  // The negated comparison catches NaN as well as very early times. Half of the integer's limit
  // leaves the caller room to widen the window by a ripple without overflow.
  if (!(ns > -9.0e18)) return INT64_MIN / 2;
  if (!(ns < 9.0e18)) return INT64_MAX / 2;
  return (int64_t)ns;
}

UI_Block* section_line(UI_Context* ui, UI_ID id, float x, float y, float w, float h, UI_Color fill,
                       UI_Color gradient = 0, UI_Gradient_Direction direction = UI_Gradient_Direction::none) {
  UI_Block* b = tl_rect(ui, id, x, y, w, h, fill);
  b->style.colors[(int)UI_Color_Type::gradient] = gradient;
  b->style.gradient_direction = direction;
  return b;
}

// Clamped before the cast, so a strength above 1 gives 255 instead of wrapping; 0.5 gives 127.
uint8_t section_alpha_byte(double k) { return (uint8_t)std::clamp(k * 255.0, 0.0, 255.0); }

// The frame's start as x; x(0) without a frame grid.
double section_frame_x(const Timeline_Draw_Context* ctx, const Panel_State_Timeline* panel, int64_t frame) {
  if (ctx->sequence_fps < 1) return timeline_x_of(panel, 0);
  // Rounded up to the first whole nanosecond inside the frame: frame 1 at 30 fps starts at
  // 33333333.3, so 33333334 is used.
  return timeline_x_of(panel, std::ceil((double)frame * 1e9 / (double)ctx->sequence_fps));
}

void section_export_progress(Timeline_Draw_Context* ctx, Panel_State_Timeline* panel, bool video, UI_ID panel_id,
                             float height) {
  const Timeline_Export_Progress& e = ctx->export_progress;
  if (e.stage == 0) return;
  UI_Context* ui = ctx->widgets->ui;
  // Maps the sine from -1..1 to 0..1, a slow pulse of about 5.8 s that the opacities below share.
  // The end line, for example, swings between 0.2 and 0.8.
  double s = (std::sin(1.08 * e.seconds_since_start) + 1) / 2;
  // Right edges are held at two window widths, so a long export at high zoom does not produce huge
  // rectangles.
  double cap = 2.0 * ctx->window_width;
  double x0 = section_frame_x(ctx, panel, e.begin_frame);
  double xc = std::min(section_frame_x(ctx, panel, e.current_frame), cap);
  // The end frame itself belongs to the export, so the edge is the start of the frame after it: an
  // end of 99 puts the line at frame 100.
  double x_end = section_frame_x(ctx, panel, (int64_t)e.end_frame + 1);
  // Colours keep their alpha in the low byte: 0xDE5DC4 at full strength becomes 0xDE5DC4FF.
  auto rgba = [](uint32_t rgb, double k) { return rgb << 8 | section_alpha_byte(k); };
  // Width from a to b with b capped; it is 0 rather than negative when a already lies past the
  // cap.
  auto span = [&](double a, double b) { return std::max(std::min(b, cap) - a, 0.0); };

  section_line(ui, timeline_export_band_id(panel_id, video), (float)x0, 0, (float)span(x0, xc), height,
               TIMELINE_EXPORT_BAND);
  section_line(ui, 0, (float)x_end, 0, 1, height, rgba(0xDE5DC4, 0.2 + 0.6 * s));
  if (video) {
    section_line(ui, 0, (float)x0, 0, (float)span(x0, xc), height, rgba(0x7F5185, 0.2 + 0.3 * s),
                 rgba(0x733939, 0.2 + 0.3 * s), UI_Gradient_Direction::vertical);
    section_line(ui, 0, (float)xc, 0, 1, height, rgba(0xDE5DC4, 0.5 + 0.4 * s));
    // Starts at 1 because only the borders between chunks are marked, and the first chunk has none
    // before it.
    for (size_t i = 1; i < e.chunk_starts.size(); i++) {
      section_line(ui, 0, (float)section_frame_x(ctx, panel, e.chunk_starts[i]), 0, 1, height,
                   rgba(0xFFFFFF, 0.01 + 0.03 * s));
    }
  }
  // Fills a share of the whole export range from its left edge: with x0 at 100, x_end at 500 and a
  // fraction of 0.25, the fill ends at 200, provided the cap is further right.
  auto partial = [&](double fraction, uint32_t from, uint32_t to, double k, uint32_t line) {
    double end = x0 + (x_end - x0) * std::clamp(fraction, 0.0, 1.0);
    end = std::min(end, cap);
    section_line(ui, 0, (float)x0, 0, (float)span(x0, end), height, rgba(from, k), rgba(to, k),
                 UI_Gradient_Direction::vertical);
    section_line(ui, 0, (float)end, 0, 1, height, rgba(line, 0.5 + 0.4 * s));
  };
  if (!video && e.stage == 4 && e.samples_total != 0) {
    partial((double)e.samples_done / (double)e.samples_total, 0x7F5185, 0x733939, 0.2 + 0.3 * s, 0xDE5DC4);
  }
  if (e.stage == 5 && e.mux_total != 0) {
    partial((double)e.mux_done / (double)e.mux_total, 0x4A90D9, 0x2E5A8A, 0.05 + 0.15 * s, 0x4A90D9);
  }
}

// Row `r` of the section as a clip moved there is drawn: a listed row, or a
// row of the default height the move would add beyond the list.
void section_row_geometry(const Timeline_Section_Rows& rows, int64_t count, bool video, int64_t r, float* top,
                          float* height) {
  if (r >= 0 && r < count) {
    *top = rows.top[r];
    *height = rows.height[r];
    return;
  }
  *height = TIMELINE_TRACK_HEIGHT_DEFAULT;
  // Number of added rows between the list and row r: with 3 rows, row 3 gives 0 and row 4 gives 1.
  // Video rows stack upwards, so their top lies past + 1 default heights above the last row's top;
  // audio rows stack downwards from the last row's bottom and need only `past` heights.
  int64_t past = std::max<int64_t>(r - count, 0);
  if (count == 0) {
    *top = video ? rows.content_height - TIMELINE_TRACK_HEIGHT_DEFAULT * (float)(past + 1)
                 : TIMELINE_TRACK_HEIGHT_DEFAULT * (float)past;
  } else if (video) {
    *top = rows.top[count - 1] - TIMELINE_TRACK_HEIGHT_DEFAULT * (float)(past + 1);
  } else {
    *top = rows.top[count - 1] + rows.height[count - 1] + TIMELINE_TRACK_HEIGHT_DEFAULT * (float)past;
  }
}

// The clips of one track row (row `index` of its list), narrow runs merged
// into bands. Selected clips that a drag moves are drawn on their target row.
void section_track_clips(Timeline_Draw_Context* ctx, Panel_State_Timeline* panel, bool video, Track_Handle track,
                         int64_t index, int64_t count, const Timeline_Clip_Row& row, float area_width, UI_ID panel_id,
                         const Clip_Time_Index_List& list) {
  const UI_Widget_Theme& t = ctx->widgets->theme;
  double W = ctx->window_width;
  double zoom = panel->zoom;
  // a ripple preview brings clips from outside the window into it
  int64_t ripple = ctx->ripple.active && !row.locked ? ctx->ripple.delta_ns : 0;
  // The window reaches one window width beyond the view on both sides. With W 1000, zoom 100 and
  // scroll 500 it runs from -5 s to 25 s. A ripple of +3 s moves the start to -8 s, because a clip
  // at -7 s is shown at -4 s; a negative ripple extends the end in the same way.
  int64_t from = section_ns((panel->scroll_x - W) / zoom) - std::max<int64_t>(ripple, 0);
  int64_t to = section_ns((panel->scroll_x + 2 * W) / zoom) - std::min<int64_t>(ripple, 0);
  Timeline_Clip_Row moved = row;
  // A positive shift goes down the screen in both sections. Video indices grow upwards, so there
  // it lowers the index.
  int64_t target = video ? index - ctx->drag.shift.video : index + ctx->drag.shift.audio;
  bool moves = ctx->drag.moving && !row.locked && target != index;
  if (moves) section_row_geometry(ctx->rows[video ? 0 : 1], count, video, target, &moved.top, &moved.height);
  // the first entry starting after the window's start, and the one before it
  const Clip_Time_Index_Entry* begin = list.data;
  const Clip_Time_Index_Entry* end = list.data + list.count;
  const Clip_Time_Index_Entry* first =
      std::upper_bound(begin, end, from, [](int64_t v, const Clip_Time_Index_Entry& e) { return v < e.start; });
  // The entry before may have begun outside the window and still reach into it. As long as the
  // entries of a row do not overlap, no earlier one can.
  if (first != begin) first--;

  UI_Color fill = video ? t.palette.color_clip_video : t.palette.color_clip_audio;
  Section_Band band = {};
  int64_t band_count = 0;
  // Closes the current run, if there is one, and draws it on the track's own row, even during a
  // drag. The counter advances only here, so ids number the runs from the left within this row.
  auto emit = [&] {
    if (!band.open) return;
    band.open = false;
    emit_band(ctx, timeline_band_id(panel_id, track, band_count++), fill, band.any_selected, band.all_selected,
              band.x0, band.x1, row.top + 1, row.height - 2);
  };
  // Entries are sorted by start, so the first one past the window ends the walk.
  for (const Clip_Time_Index_Entry* e = first; e != end && e->start <= to; e++) {
    // The record itself is read only for clips drawn whole: a band of
    // tens of thousands would miss the cache on every one.
    if (!clip_handle_is_live(ctx->doc, e->clip)) continue;
    int64_t shift = ripple != 0 ? timeline_ripple_preview_shift(ctx, e->clip, e->start, row.locked) : 0;
    double x = timeline_x_of(panel, (double)(e->start + shift));
    // Zoom is pixels per second, so a clip of 20 ms at zoom 100 is 2 pixels wide and counts as
    // narrow.
    double w = (double)(e->end - e->start) * zoom / 1e9;
    bool off = x + w < -W || x > 2 * W;
    bool narrow = w < TIMELINE_BAND_WIDTH;
    // Has to run before the clip is skipped or drawn whole, so that a band never spans a wide
    // clip. Gaps of up to 2 pixels are bridged: after a band ending at 50, a narrow clip at 52
    // joins it and one at 53 starts a new band.
    if (band.open && (off || !narrow || x > band.x1 + 2)) emit();
    if (off) continue;
    bool selected = clip_handle_is_selected(ctx->doc, e->clip);
    // A selected clip on its way to another row is drawn whole even when narrow, since a band
    // stays on the source row.
    if (!narrow || (moves && selected)) {
      const Clip* clip = clip_get(ctx->doc, e->clip);
      Timeline_Clip_Row at = moves && selected ? moved : row;
      at.shift_ns = shift;
      UI_Block* block = timeline_clip_draw(ctx, panel, clip, at, area_width, panel_id);
      if (block && ctx->clip_gestures) ctx->clip_gestures(ctx->clip_gestures_user, panel, clip, block, at, video, panel_id);
      continue;
    }
    // Together with the -W limit on the left edge this keeps a band's coordinates within the drawn
    // window.
    float right = (float)std::min(x + w, 2 * W);
    if (!band.open) {
      band = {true, (float)std::max(x, -W), right, selected, selected};
    } else {
      band.x1 = std::max(band.x1, right);
      band.any_selected |= selected;
      band.all_selected &= selected;
    }
  }
  // The last run has no following clip to close it.
  emit();
}

}  // namespace

// Gives how far a clip is drawn from its stored start while a ripple is previewed. Only the start
// counts: with the ripple at 5 s, a clip starting at 5 s shifts, while one starting at 4.9 s stays
// even if it reaches past 5 s. Participants are left out by a binary search, so that list must be
// kept sorted.
int64_t timeline_ripple_preview_shift(const Timeline_Draw_Context* ctx, Clip_Handle clip, int64_t start,
                                      bool track_locked) {
  const Timeline_Ripple_Preview& r = ctx->ripple;
  if (!r.active || track_locked || start < r.time_ns) return 0;
  if (std::binary_search(r.participants.begin(), r.participants.end(), clip)) return 0;
  return r.delta_ns;
}

UI_ID timeline_section_overlay_id(UI_ID panel_id, bool is_video) {
  return timeline_item_id(panel_id, SECTION_ID_OVERLAY + (is_video ? 0 : 1));
}
UI_ID timeline_section_scroll_id(UI_ID panel_id, bool is_video) {
  return timeline_item_id(panel_id, SECTION_ID_SCROLL + (is_video ? 0 : 1));
}
// Steps of 0x100 leave the low byte alone, so band numbers do not run into the other section ids:
// band 1 uses 0x5ec70111.
UI_ID timeline_band_id(UI_ID panel_id, Track_Handle track, int64_t k) {
  return timeline_item_id(panel_id, SECTION_ID_BAND + 0x100u * (uint32_t)k, track);
}
UI_ID timeline_track_lock_id(UI_ID panel_id, Track_Handle track) { return timeline_item_id(panel_id, SECTION_ID_LOCK, track); }
UI_ID timeline_track_dim_id(UI_ID panel_id, Track_Handle track) { return timeline_item_id(panel_id, SECTION_ID_DIM, track); }
UI_ID timeline_shown_frame_id(UI_ID panel_id, Track_Handle track) {
  return timeline_item_id(panel_id, SECTION_ID_SHOWN, track);
}
UI_ID timeline_export_band_id(UI_ID panel_id, bool is_video) {
  return timeline_item_id(panel_id, SECTION_ID_EXPORT + (is_video ? 0 : 1));
}

bool timeline_any_solo(const Timeline_Document* doc, bool is_video) {
  const Track_Handle* list = is_video ? doc->video_tracks : doc->audio_tracks;
  int64_t count = std::clamp<int64_t>(is_video ? doc->video_track_count : doc->audio_track_count, 0, TRACK_POOL_SIZE);
  for (int64_t i = 0; i < count; i++) {
    const Track* track = track_get(doc, list[i]);
    if (track && (track->flags & track_solo)) return true;
  }
  return false;
}

UI_Block* emit_band(Timeline_Draw_Context* ctx, UI_ID id, UI_Color fill, bool any_selected, bool all_selected,
                    float x0, float x1, float y, float height) {
  // Drops empty and reversed runs, and NaN edges too, which a plain x0 >= x1 test would let
  // through. Callers must expect null.
  if (!(x0 < x1)) return nullptr;
  UI_Block* b = tl_rect(ctx->widgets->ui, id, x0, y, x1 - x0, height, fill, ui_block_hittest);
  for (auto& r : b->style.corner_roundness) r = 3;
  if (any_selected) {
    b->style.colors[(int)UI_Color_Type::frame] = ctx->widgets->theme.text_dimmed[0];
    b->style.frame_thickness = 1;
    if (!all_selected) b->layout.flags |= ui_block_hatched_frame;
  }
  // TODO(band context menu): a right press on a band with a selected clip opens the focused clip's menu.
  return b;
}

UI_Scroll_View_Args timeline_rows_scroll_args(const UI_Widgets* w) {
  UI_Scroll_View_Args args = {};
  args.size[0] = args.size[1] = tl_fill();
  args.axis_enabled[1] = true;
  // the bar floats over the rows, so the track area keeps the panel's width
  args.overlay_bar[1] = true;
  // The header column and the track area sit side by side in the view and scroll together.
  args.direction = UI_Layout_Direction::horizontal;
  // shift and alt belong to the panel's zoom and pan
  args.wheel = !w->input.shift && !w->input.alt;
  args.smooth = 1;
  args.wheel_step = 40;
  args.smoothing = 0.04f;
  return args;
}

UI_Block* timeline_draw_section(Timeline_Draw_Context* ctx, Panel_State_Timeline* panel, Timeline_Section_Type kind,
                                bool any_solo, bool was_group_dragging, UI_ID panel_id, float playhead_x) {
  (void)was_group_dragging;  // read by the clip gestures
  UI_Widgets* w = ctx->widgets;
  UI_Context* ui = w->ui;
  const UI_Widget_Theme& t = w->theme;
  Timeline_Document* doc = ctx->doc;
  bool video = kind == Timeline_Section_Type::video;
  const Timeline_Section_Rows& rows = ctx->rows[video ? 0 : 1];
  const Track_Handle* list = video ? doc->video_tracks : doc->audio_tracks;
  int64_t count = std::clamp<int64_t>(video ? doc->video_track_count : doc->audio_track_count, 0, TRACK_POOL_SIZE);
  // Rows without both a top and a height are left out, which keeps every rows.top[i] and
  // rows.height[i] below in range.
  count = std::min<int64_t>(count, (int64_t)std::min(rows.top.size(), rows.height.size()));
  float sidebar = std::clamp(std::isfinite(panel->sidebar_fract) ? panel->sidebar_fract : 0.15f, 0.0f, 1.0f);
  float viewport = video ? panel->section_viewport_h_video : panel->section_viewport_h_audio;
  // At least as tall as the viewport, so the hit-testable track area also covers the space that
  // has no rows.
  float content = std::max(std::isfinite(rows.content_height) ? rows.content_height : 0.0f,
                           std::isfinite(viewport) ? viewport : 0.0f);
  // Guards what maps times to x. With an unusable zoom or scroll the headers, phantom rows and
  // track overlays are still built, but clips, shown frames and export progress are not.
  bool view_ok = std::isfinite(panel->zoom) && panel->zoom > 0 && std::isfinite(panel->scroll_x);

  // The container, with the header column's background under the scroll view.
  UI_Block_Layout cl = {};
  cl.size[0] = cl.size[1] = tl_fill();
  UI_Block* container = ui_block(ui, cl, UI_Block_Style{});
  container->id = timeline_item_id(panel_id, SECTION_ID_CONTAINER + (video ? 0 : 1));
  ui_parent_push(ui, container);
  UI_Block_Layout bl = {};
  bl.size[0] = tl_fraction(sidebar);
  bl.size[1] = tl_fraction(1);
  bl.position[0] = bl.position[1] = tl_at(0);
  UI_Block_Style bs = {};
  bs.colors[(int)UI_Color_Type::fill] = t.background_tints_fine[0];
  ui_block(ui, bl, bs)->id = timeline_item_id(panel_id, SECTION_ID_BACKGROUND + (video ? 0 : 1));

  UI_Scroll_View_Args args = timeline_rows_scroll_args(w);
  // video rows grow upwards from the boundary, which stays in view
  args.anchor_end[1] = video;
  args.offset = video ? panel->scroll_y_video_offset : panel->scroll_y_audio_offset;
  args.target = video ? panel->scroll_target_video : panel->scroll_target_audio;
  args.options = video ? (uint32_t)ui_scroll_handle_input_now : 0u;
  ui_scrollview_begin(w, timeline_section_scroll_id(panel_id, video), args);

  // The header column.
  UI_Block_Layout hl = {};
  hl.size[0] = tl_fraction(sidebar);
  hl.size[1] = tl_px(content);
  UI_Block* headers = ui_block(ui, hl, UI_Block_Style{});
  headers->id = timeline_item_id(panel_id, SECTION_ID_HEADERS + (video ? 0 : 1));
  if (ctx->draw_sidebar) {
    ui_parent_push(ui, headers);
    ctx->draw_sidebar(ctx->sidebar_user, panel, kind, t.background_shade, panel_id, true);
    ui_parent_pop(ui);
  }

  // The track area, which holds the rows.
  UI_ID area_id = timeline_track_area_id(panel_id, video);
  UI_Block_Layout al = {};
  al.size[0] = tl_fill();
  al.size[1] = tl_px(content);
  // hit-testable: the panel's wheel and gestures ask whether the pointer is over it
  al.flags = ui_block_clip_children | ui_block_hittest;
  UI_Block* area = ui_block(ui, al, UI_Block_Style{});
  area->id = area_id;
  ui_parent_push(ui, area);
  // The sidebar callback's second call, now with the track area as parent and false as its last
  // argument. It runs ahead of the clips, so its blocks come before theirs.
  if (ctx->draw_sidebar) ctx->draw_sidebar(ctx->sidebar_user, panel, kind, ui_color_lift(t.background_shade, -5.1f), panel_id, false);
  float area_width = ctx->window_width;
  // The width is taken from an earlier layout of this area and divided by its DPI scale: 1600 at
  // scale 2 gives 800. Until there is one, the panel's view width is used, and failing that the
  // window's width.
  if (const UI_Block* last = ui_block_by_id(ui, area_id); last && last->layout.dpi_scale > 0) {
    area_width = last->final_size[0] / last->layout.dpi_scale;
  } else if (panel->view_width > 0) {
    area_width = (float)panel->view_width;
  }

  // Phantom rows a drag would add.
  UI_Color phantom = tl_alpha(t.background_tints[0], 0.4f);
  int64_t phantoms = std::clamp<int64_t>(video ? panel->drag_phantom_video_tracks : panel->drag_phantom_audio_tracks,
                                         0, TRACK_POOL_SIZE);
  // Draws the outer edge of each phantom row: the top for video, counted up from the last row, and
  // the bottom for audio, counted down from it. An empty video list starts from the content's
  // bottom, an empty audio list from 0.
  for (int64_t i = 1; i <= phantoms; i++) {
    float y = video ? (count > 0 ? rows.top[count - 1] : content) - TIMELINE_TRACK_HEIGHT_DEFAULT * (float)i
                    : (count > 0 ? rows.top[count - 1] + rows.height[count - 1] : 0) + TIMELINE_TRACK_HEIGHT_DEFAULT * (float)i;
    tl_rect(ui, 0, 0, y - 1, area_width, 1, phantom);
  }

  // The clips of every track, in row order.
  if (view_ok) {
    // The sync comes before the buffer is chosen, because the clips are drawn from the index alone
    // and would otherwise follow outdated times.
    clip_time_index_sync(doc);
    const Clip_Time_Index_Buffer& index = doc->time_index.buffers[doc->time_index.current.load() & 1];
    for (int64_t i = 0; i < count; i++) {
      const Track* track = track_get(doc, list[i]);
      if (!track) continue;  // a stale handle in the list
      Timeline_Clip_Row row = {rows.top[i], rows.height[i], (track->flags & track_locked) != 0, 0};
      // The clip list is found by the track's pool slot, not by its row, so the two numbers passed
      // here can differ.
      section_track_clips(ctx, panel, video, list[i], i, count, row, area_width, panel_id,
                          index.lists[handle_index(list[i]) % TRACK_POOL_SIZE]);
    }
  }

  // Overlays of locked, muted and non-solo tracks.
  float lift = video ? 1.0f : 0.0f;
  UI_Color hatch = tl_alpha(ui_color_shift(t.background_tints[1], 0, -0.08f), 0.5f);
  for (int64_t i = 0; i < count; i++) {
    const Track* track = track_get(doc, list[i]);
    if (!track) continue;
    if (track->flags & track_locked) {
      UI_Block* b = tl_rect(ui, timeline_track_lock_id(panel_id, list[i]), 0, rows.top[i] + lift, area_width,
                            rows.height[i] - 1, hatch);
      b->custom_shader_id = SECTION_SHADER_HATCH;
    }
    // With a solo in the list only the solo flag decides, so a soloed track stays bright even when
    // it is not active.
    bool dim = any_solo ? !(track->flags & track_solo) : !(track->flags & track_active);
    if (dim) {
      tl_rect(ui, timeline_track_dim_id(panel_id, list[i]), 0, rows.top[i] + lift, area_width, rows.height[i] - 1,
              TIMELINE_TRACK_DIM);
    }
  }

  // The frame each video track showed last.
  if (video && view_ok) {
    for (int64_t i = 0; i < count; i++) {
      const Track* track = track_get(doc, list[i]);
      if (!track) continue;
      // A stored time of 0 counts as nothing shown yet, and the line then sits at the playhead.
      int64_t shown = track->shown_frame_ns ? track->shown_frame_ns : ctx->playhead_ns;
      float x = (float)std::clamp(timeline_x_of(panel, (double)shown), -2.0 * ctx->window_width, 3.0 * ctx->window_width);
      UI_Block* b = tl_rect(ui, timeline_shown_frame_id(panel_id, list[i]), x, rows.top[i] + 1, 1,
                            rows.height[i] - 1, TIMELINE_SHOWN_FRAME);
      // The line glides to its new place only while playback is stopped; during playback it is
      // placed directly.
      if (!ctx->playing) {
        b->style.animation_flags = ui_animate_position_x;
        b->style.animation_alphas[ui_alpha_position_x] = t.animation_half_lives[1];
      }
    }
  }

  // The pointer tools (knife, text and colour clips) are the editor's
  // (tools.cpp), built by the panel over this section; the slip start is
  // the trim handles'.

  // The track cursor's marks at the playhead.
  const Track_Cursor& cursor = ctx->track_cursor;
  // Becomes -1 when the cursor is in the other section, which the range check below turns into no
  // marks.
  int64_t cursor_row = cursor.section == (video ? 0 : 1) ? cursor.index[video ? 0 : 1] : -1;
  if (cursor_row >= 0 && cursor_row < count && std::isfinite(playhead_x)) {
    // The same colour with zero alpha, so the gradient fades out without changing hue.
    UI_Color c = t.palette.color_frame_highlight, clear = c & 0xFFFFFF00u;
    float top = rows.top[cursor_row], h = rows.height[cursor_row];
    for (float y : {top + 1, top + h - 2}) {
      // The id is made from y, doubled to keep half pixels apart, with the lowest bit telling the
      // right half from the left: y 41 gives 164 and 165. The two halves are brightest at the
      // playhead and fade away from it.
      section_line(ui, timeline_item_id(panel_id, SECTION_ID_CURSOR_MARK, (uint64_t)(y * 2) << 1), playhead_x, y, 20, 1, c,
                   clear, UI_Gradient_Direction::horizontal);
      section_line(ui, timeline_item_id(panel_id, SECTION_ID_CURSOR_MARK, (uint64_t)(y * 2) << 1 | 1), playhead_x - 19.5f, y,
                   20, 1, clear, c, UI_Gradient_Direction::horizontal);
    }
  }

  if (view_ok) section_export_progress(ctx, panel, video, panel_id, content);

  // Media and fonts dragged over the section are the editor's (drop.cpp),
  // built by the panel over this section like the pointer tools.

  ui_parent_pop(ui);  // the track area
  ui_scrollview_end(w);

  // The overlay for clips dragged across sections: over the track area only.
  UI_Block_Layout ol = {};
  // Built after the scroll view is closed, as a child of the container, so it does not scroll with
  // the rows. It starts where the header column ends.
  ol.size[0] = tl_fraction(1 - sidebar);
  ol.size[1] = tl_fraction(1);
  ol.position[0] = {UI_Position_Type::fraction_of_parent, sidebar, false};
  ol.position[1] = tl_at(0);
  ol.flags = ui_block_clip_children;
  UI_Block* overlay = ui_block(ui, ol, UI_Block_Style{});
  overlay->id = timeline_section_overlay_id(panel_id, video);

  if (!video) {
    // Rows scrolling up fade out under the section's top.
    UI_Block_Layout fl = {};
    fl.size[0] = tl_fraction(sidebar);
    fl.size[1] = tl_px(20);
    fl.position[0] = tl_at(0);
    // Lies above the container's own top edge, going from transparent to opaque towards the
    // boundary, and covers the header column's width only.
    fl.position[1] = tl_at(-20);
    UI_Block_Style fs = {};
    fs.colors[(int)UI_Color_Type::fill] = t.background_tints_fine[0] & 0xFFFFFF00u;
    fs.colors[(int)UI_Color_Type::gradient] = t.background_tints_fine[0] | 0xFFu;
    fs.gradient_direction = UI_Gradient_Direction::vertical;
    ui_block(ui, fl, fs)->id = timeline_item_id(panel_id, SECTION_ID_AUDIO_FADE);
    UI_Block_Layout ll = {};
    ll.size[0] = tl_fraction(1);
    ll.size[1] = tl_px(1);
    ll.position[0] = ll.position[1] = tl_at(0);
    UI_Block_Style ls = {};
    ls.colors[(int)UI_Color_Type::fill] = t.background_tints[0];
    ui_block(ui, ll, ls);
  }
  // Balances the push at the start, so the caller's parent is current again.
  ui_parent_pop(ui);  // the container
  return overlay;
}
