/*
 * Selects time ranges on tracks by dragging, draws them, and moves the clips they cover. One
 * Range_Drag in the editor state holds the gesture: phase 1 is a selection, phase 2 a move, 0
 * neither. The press functions start a phase, and the per-frame functions end it once the button
 * is up. The range cursor, kept in the panel state as -1 or a time, gives a selection its starting
 * point. A move first waits for the pointer to travel, then picks a leading clip and runs as an
 * ordinary clip drag.
 */
#include "src/dynamic/frontend_timeline/ranges.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/frontend_timeline/clip_drag.h"
#include "src/dynamic/frontend_timeline/clip_interact.h"
#include "src/dynamic/frontend_timeline/draw_context.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/place.h"
#include "src/dynamic/frontend_timeline/pre_frame.h"
#include "src/dynamic/frontend_timeline/snap_app.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/frame_rate.h"
#include "src/dynamic/timeline/group_move.h"
#include "src/dynamic/timeline/links.h"
#include "src/dynamic/timeline/ranges.h"
#include "src/dynamic/timeline/time_index.h"

namespace {

// Two parts, so both layers can exist for one section in the same frame without sharing an ID.
constexpr uint32_t RANGE_LAYER = 0x52470001u;
constexpr uint32_t RANGE_CURSOR_LAYER = 0x52470002u;

// Where the sticky snap puts the moving end of the span; `engaged` when a
// target holds it.
int64_t _range_snap(App_State* app, const Panel_State_Timeline* state, int64_t moving_end, int64_t proposed,
                    bool* engaged) {
  return timeline_snap_point(app, state, moving_end, proposed, engaged);
}

// The first nanosecond of the frame holding `t` (0 for t < 1; unchanged
// without a frame rate).
int64_t _range_frame_floor(int64_t t, int64_t fps) {
  if (fps < 1) return t;
  if (t < 1) return 0;
  // At 25 fps a frame lasts 40,000,000 ns, so t = 100,000,000 lies in frame 2 and gives
  // 80,000,000.
  return frame_to_time(time_to_frame(t, fps), fps);
}

// With scroll 50 and zoom 100, a pointer 150 pixels into the area gives 2 s. A pointer before time
// zero gives 0, as does a zoom that is not positive.
int64_t _range_pointer_time(App_State* app, const Panel_State_Timeline* s, UI_ID panel, bool video) {
  float position[2], size[2];
  ui_block_logical_rect(&app->ui, timeline_track_area_id(panel, video), position, size);
  if (!(s->zoom > 0)) return 0;
  double v = std::trunc((s->scroll_x + ui_mouse_logical(&app->ui, 0) - position[0]) / s->zoom * 1e9);
  return v > 0 ? (int64_t)std::min(v, (double)TIMELINE_TIME_MAX) : 0;
}

float _range_pointer_y(App_State* app, UI_ID panel, bool video) {
  float position[2], size[2];
  ui_block_logical_rect(&app->ui, timeline_track_area_id(panel, video), position, size);
  return ui_mouse_logical(&app->ui, 1) - position[1];
}

// A handle without a track counts as unlocked, so callers test track_get first.
bool _range_track_locked(Timeline_Document* doc, Track_Handle h) {
  const Track* t = track_get(doc, h);
  return t && (t->flags & track_locked);
}

// Sets a flag that timeline_ranges_update_and_draw reads to draw the cursor on these clips too.
// timeline_pre_frame_hover clears it.
void _range_cursor_mark_partners(App_State* app, Clip* clip) {
  uint8_t* flags = app->editor.timeline_gestures.clip_frame_flags;
  clip_for_each_linked(app->project.timeline, clip, [&](Clip* linked) {
    uint32_t slot = handle_index(linked->handle);
    if (slot < CLIP_POOL_SIZE) flags[slot] |= clip_frame_range_cursor_target;
  });
}

}  // namespace

// A layer over one section's rows, clipped to the section, whose free
// shapes are painted in `fill`; its top left is the track area's.
UI_Block* timeline_section_rows_layer(App_State* app, UI_ID panel, bool video, UI_Color fill, uint32_t part) {
  UI_Context* ui = &app->ui;
  float content[2], content_size[2], section[2], section_size[2], area[2], area_size[2];
  ui_block_logical_rect(ui, timeline_block_id(panel, Timeline_Block::content), content, content_size);
  Timeline_Block which = video ? Timeline_Block::video_section : Timeline_Block::audio_section;
  ui_block_logical_rect(ui, timeline_block_id(panel, which), section, section_size);
  ui_block_logical_rect(ui, timeline_track_area_id(panel, video), area, area_size);
  float left = std::max(area[0], section[0]);
  // Starts at the track area or the section, whichever is further right, to stay off what lies
  // left of the rows. Sizes are held to at least 1 because timeline_place takes a negative size as
  // "fill the parent". The offsets are relative to the content block, so that must be the current
  // parent.
  UI_Block* clip = timeline_place(ui, timeline_part_id(panel, part, video ? 2 : 0), left - content[0],
                                  section[1] - content[1], std::max(section[0] + section_size[0] - left, 1.0f),
                                  std::max(section_size[1], 1.0f), 0, ui_block_clip_children);
  ui_parent_push(ui, clip);
  // Moves the origin back to the track area's corner after the clip block shifted it, so shapes
  // can use track area coordinates even when the rows are scrolled.
  UI_Block* rows = timeline_place(ui, timeline_part_id(panel, part, video ? 3 : 1), area[0] - left, area[1] - section[1],
                                  std::max(area_size[0], 1.0f), std::max(area_size[1], 1.0f), fill);
  rows->shape_group_paint = UI_Shape_Group_Paint::fill;
  ui_parent_pop(ui);
  return rows;
}

// Appends to `out` from `count` and returns the new count; `out` must have room for
// SELECTED_RANGES_MAX. With option down a track gets the whole span, gaps included. Otherwise the
// span is cut to the clips under it, and linked clips add ranges on their own tracks unless links
// are ignored.
int64_t ranges_select_track_span(App_State* app, const Panel_State_Timeline* state, bool option_down, Time_Range* out,
                                 int64_t count, float y) {
  const Range_Drag& d = app->editor.range_drag;
  Timeline_Document* doc = app->project.timeline;
  int64_t n = 0;
  const Track_Handle* list = timeline_track_list(app, d.video, &n);
  if (n <= 0 || !list) return count;
  int64_t r = track_row_at_y(app, state, d.video, y, nullptr, nullptr, nullptr);
  // A pointer outside the rows still selects up to the nearest end: anchor row 1 and pointer row 4
  // in a list of 3 give rows 1 to 2.
  int64_t lo = std::clamp<int64_t>(std::min(d.anchor_row, r), 0, n - 1);
  int64_t hi = std::clamp<int64_t>(std::max(d.anchor_row, r), 0, n - 1);
  bool with_links = !action_hold_is_down(app, Action_Type::timeline_ignore_links_hold);
  auto add = [&](const Clip* c) {
    if (count >= SELECTED_RANGES_MAX) return;
    // A clip from 2 s to 6 s under a span from 4 s to 10 s gives 4 s to 6 s. A clip that merely
    // touches the span gives a == b and is dropped.
    int64_t a = std::max(d.in_ns, c->timeline_start), b = std::min(d.out_ns, clip_end(c));
    if (a < b) out[count++] = {c->track, a, b, c->type == Clip_Type::audio ? 0 : 1};
  };
  const Clip_Time_Index_Buffer& index = doc->time_index.buffers[doc->time_index.current.load(std::memory_order_acquire) & 1];
  for (int64_t row = lo; row <= hi && count < SELECTED_RANGES_MAX; row++) {
    Track_Handle track = list[row];
    if (!track_get(doc, track) || _range_track_locked(doc, track)) continue;
    if (option_down) {
      out[count++] = {track, d.in_ns, d.out_ns, d.video ? 1 : 0};
      continue;
    }
    uint32_t slot = handle_index(track);
    if (slot == 0 || slot >= TRACK_POOL_SIZE) continue;
    const Clip_Time_Index_List& entries = index.lists[slot];
    const Clip_Time_Index_Entry* begin = entries.data;
    const Clip_Time_Index_Entry* end = entries.data + entries.count;
    // Finds the first entry starting at or after the span, then steps back one for a clip already
    // running there. With clips at 0-5, 5-9 and 9-12 and a span from 6, the search lands on 9-12
    // and the step back picks up 5-9. This needs entries sorted by start.
    const Clip_Time_Index_Entry* e = std::lower_bound(
        begin, end, d.in_ns, [](const Clip_Time_Index_Entry& x, int64_t v) { return x.start < v; });
    if (e != begin) --e;
    for (; e != end && e->start < d.out_ns && count < SELECTED_RANGES_MAX; ++e) {
      // The entry stepped back to may have ended before the span begins.
      if (e->end <= d.in_ns) continue;
      Clip* c = clip_get(doc, e->clip);
      if (!c) continue;
      add(c);
      if (with_links) clip_for_each_linked(doc, c, [&](Clip* linked) { add(linked); });
    }
  }
  return count;
}

// Returns true when the press starts a selection. The checks come before any change, so a press
// refused for another held tool, a locked track or the new-track area leaves the old ranges in
// place.
bool timeline_range_select_press(App_State* app, Panel_State_Timeline* state, UI_ID panel, bool video) {
  const Timeline_Hold_Modes& h = app->editor.hold_modes;
  if (!action_hold_is_down(app, Action_Type::timeline_range_select_hold) || h.knife || h.slip || h.text || h.color ||
      h.marker) {
    return false;
  }
  Timeline_Document* doc = app->project.timeline;
  Track_Handle track = 0;
  bool new_track = false;
  int64_t row = track_row_at_y(app, state, video, _range_pointer_y(app, panel, video), &track, &new_track, nullptr);
  if (row < 0 || new_track || !track_get(doc, track) || _range_track_locked(doc, track)) return false;
  if (!action_hold_is_down(app, Action_Type::timeline_add_hold)) doc->selected_range_count = 0;
  // Prefers the cursor's time, which may be snapped, so the span starts where the cursor was
  // shown.
  int64_t t = state->range_cursor_ns >= 0 ? state->range_cursor_ns : _range_pointer_time(app, state, panel, video);
  if (video) t = _range_frame_floor(t, doc->sequence_timebase);
  Range_Drag& d = app->editor.range_drag;
  // Clears what an earlier gesture left, such as `dragged` or a leading clip.
  d = {};
  d.phase = 1;
  d.panel = panel;
  d.anchor_ns = d.in_ns = d.out_ns = t;
  d.video = video;
  d.anchor_track = track;
  d.anchor_row = row;
  d.press_position[0] = ui_mouse_logical(&app->ui, 0);
  d.press_position[1] = ui_mouse_logical(&app->ui, 1);
  timeline_snap_begin(app, Snap_Drag::range_select, 0);
  return true;
}

// While the button is down the span lives in `d` and a local preview; the document changes on
// release. Stored ranges are drawn after that step, so a range just added shows in the same frame.
void timeline_ranges_update_and_draw(App_State* app, Panel_State_Timeline* state, UI_ID panel) {
  UI_Context* ui = &app->ui;
  Range_Drag& d = app->editor.range_drag;
  Timeline_Document* doc = app->project.timeline;
  bool option = app->widgets.input.alt;
  Time_Range preview[SELECTED_RANGES_MAX];
  int64_t preview_count = 0;

  if (d.phase == 1 && d.panel == panel) {
    if (ui->mouse_buttons.left_down) {
      float pointer[2] = {ui_mouse_logical(ui, 0), ui_mouse_logical(ui, 1)};
      if (!d.dragged) d.dragged = timeline_press_moved(d.press_position, pointer);
      if (d.dragged) {
        // The moving end is the one that differs from the anchor. Before the first movement both
        // equal it and out_ns stands in.
        int64_t moving = d.in_ns != d.anchor_ns ? d.in_ns : d.out_ns;
        bool engaged = false;
        int64_t e = _range_snap(app, state, moving, _range_pointer_time(app, state, panel, d.video), &engaged);
        if (option && d.video && !engaged) e = _range_frame_floor(e, doc->sequence_timebase);
        // Dragging back past the anchor swaps the ends: anchor 5 s and e = 3 s give 3 s to 5 s.
        d.in_ns = std::min(d.anchor_ns, e);
        d.out_ns = std::max(d.anchor_ns, e);
      }
      preview_count = ranges_select_track_span(app, state, option, preview, 0, _range_pointer_y(app, panel, d.video));
    } else {
      // A click without travel stores nothing. The result goes into `n` and preview_count stays 0,
      // so the new ranges are not painted a second time as a preview.
      if (d.dragged && d.in_ns < d.out_ns) {
        int64_t n = ranges_select_track_span(app, state, option, preview, 0, _range_pointer_y(app, panel, d.video));
        if (ranges_add(doc, preview, n).added > 0) action_checkpoint(app, false, "Range selection");
      }
      d = {};
    }
  }

  UI_Color fill = ui_color_alpha_scaled(app->ui_style->palette.color_text_0, 0.07f);
  UI_Block* layers[2] = {nullptr, nullptr};  // audio, video
  auto layer = [&](bool video) {
    // Built on first use and then shared, since a second build would repeat the same block IDs in
    // one frame.
    UI_Block*& l = layers[video ? 1 : 0];
    if (!l) l = timeline_section_rows_layer(app, panel, video, fill, RANGE_LAYER);
    return l;
  };
  // the ranges of a running move stay where they were: the clips show it
  int64_t stored = d.phase == 2 && d.anchor_clip ? 0 : doc->selected_range_count;
  for (int64_t i = 0; i < std::clamp<int64_t>(stored, 0, SELECTED_RANGES_MAX); i++) {
    const Time_Range& r = doc->selected_ranges[i];
    bool video = ranges_track_is_video(doc, r.track);
    range_highlight_shape(app, layer(video), state, r.track, video, r.start, r.end);
  }
  // the cursor mark on the linked partners of the clip under the cursor
  if (state->range_cursor_ns >= 0) {
    const uint8_t* flags = app->editor.timeline_gestures.clip_frame_flags;
    for (int64_t i = 1; i <= doc->clips.highest_index && i < CLIP_POOL_SIZE; i++) {
      // Freed slots keep their place in the record array, so a flagged slot must also be live.
      if (!(flags[i] & clip_frame_range_cursor_target) || !fixed_slot_map_is_live(&doc->clips, i)) continue;
      const Clip* c = &doc->clips.records[i];
      if (state->range_cursor_ns < c->timeline_start || state->range_cursor_ns > clip_end(c)) continue;
      bool video = ranges_track_is_video(doc, c->track);
      ui_parent_push(ui, layer(video));
      timeline_range_cursor_draw(app, state, c->track, video, state->range_cursor_ns);
      ui_parent_pop(ui);
    }
  }
  for (int64_t i = 0; i < preview_count; i++) {
    const Time_Range& r = preview[i];
    bool video = r.reserved != 0;
    UI_Block* l = layer(video);
    range_highlight_shape(app, l, state, r.track, video, r.start, r.end);
    // Marks where the drag began on the ranges that contain that time, both ends included.
    if (r.start <= d.anchor_ns && d.anchor_ns <= r.end) {
      ui_parent_push(ui, l);
      timeline_range_cursor_draw(app, state, r.track, video, d.anchor_ns);
      ui_parent_pop(ui);
    }
  }
}

// Works the cursor out afresh: -1 when there is none, the pointer's time while hovering with the
// hold down, or the anchor while a pressed span is still empty. Last frame's value serves as the
// reference for snapping.
void timeline_range_cursor_update(App_State* app, Panel_State_Timeline* state, UI_ID panel) {
  Timeline_Document* doc = app->project.timeline;
  UI_Context* ui = &app->ui;
  const Timeline_Gesture_State& g = app->editor.timeline_gestures;
  const Timeline_Hold_Modes& h = app->editor.hold_modes;
  const Range_Drag& d = app->editor.range_drag;
  int64_t previous = state->range_cursor_ns;
  state->range_cursor_ns = -1;
  if (!(state->zoom > 0)) return;
  // The frame of the press still counts as hovering; later frames with the button held do not.
  bool held_before = ui->mouse_buttons.left_down && !ui->mouse_buttons.left_pressed;
  bool dragging_media = app->editor.media_panel.drag_active && !app->editor.media_panel.drag_items.empty();
  if (g.range_select_hold_down && !held_before && !dragging_media && !h.knife && !h.slip && !h.text && !h.color) {
    bool video = !ui_mouse_over(ui, timeline_track_area_id(panel, false));
    if (video && !ui_mouse_over(ui, timeline_track_area_id(panel, true))) return;
    float area[2], size[2];
    ui_block_logical_rect(ui, timeline_track_area_id(panel, video), area, size);
    int64_t t = timeline_pointer_time(state, ui_mouse_logical(ui, 0), area[0]);
    Track_Handle track = 0;
    bool new_area = false;
    int64_t row = track_row_at_y(app, state, video, ui_mouse_logical(ui, 1) - area[1], &track, &new_area, nullptr);
    // Set before the row checks, so over a locked track or the new-track area the cursor keeps the
    // plain pointer time, without snapping or marked partners.
    state->range_cursor_ns = t;
    if (row < 0 || new_area || !track_get(doc, track) || _range_track_locked(doc, track)) return;
    clip_time_index_sync(doc);
    Clip* under = clip_get(doc, clip_time_index_lookup(doc, handle_index(track), t));
    if (under || app->widgets.input.alt) {
      // the targets are taken afresh each frame; a target caught stays held
      int64_t reference = previous >= 0 ? previous : t;
      timeline_snap_refresh_targets(app, Snap_Drag::range_select);
      state->range_cursor_ns = timeline_snap_point(app, state, reference, t, nullptr);
    } else {
      // nothing else snaps now: a target caught over a clip is let go
      snap_reset(&app->editor.timeline_gestures.snap);
    }
    if (under) _range_cursor_mark_partners(app, under);
    return;
  }
  // Once the span opens the cursor goes back to -1, and the preview marks the anchor instead.
  if (d.phase != 1 || d.panel != panel || d.in_ns != d.out_ns) return;
  state->range_cursor_ns = d.anchor_ns;
  if (!track_get(doc, d.anchor_track)) return;
  clip_time_index_sync(doc);
  if (Clip* under = clip_get(doc, clip_time_index_lookup(doc, handle_index(d.anchor_track), d.anchor_ns))) {
    _range_cursor_mark_partners(app, under);
  }
}

// Draws the cursor in one section and hides the system pointer. Over a locked track, or a gap
// without alt, it returns early and the pointer stays visible.
void timeline_range_cursor_tool(App_State* app, Panel_State_Timeline* state, UI_ID panel, bool video) {
  Timeline_Document* doc = app->project.timeline;
  UI_Context* ui = &app->ui;
  if (!app->editor.timeline_gestures.range_select_hold_down) return;
  float area[2], size[2];
  ui_block_logical_rect(ui, timeline_track_area_id(panel, video), area, size);
  Track_Handle track = 0;
  bool new_area = false;
  int64_t row = track_row_at_y(app, state, video, ui_mouse_logical(ui, 1) - area[1], &track, &new_area, nullptr);
  if (row < 0 || new_area || !track_get(doc, track) || _range_track_locked(doc, track)) return;
  int64_t t = timeline_pointer_time(state, ui_mouse_logical(ui, 0), area[0]);
  clip_time_index_sync(doc);
  if (!clip_time_index_lookup(doc, handle_index(track), t) && !app->widgets.input.alt) return;
  if (state->range_cursor_ns >= 0) {
    ui_parent_push(ui, timeline_section_rows_layer(app, panel, video, 0, RANGE_CURSOR_LAYER));
    timeline_range_cursor_draw(app, state, track, video, state->range_cursor_ns);
    ui_parent_pop(ui);
  }
  // Also reached while a span is being dragged, when range_cursor_ns is -1 and nothing is drawn
  // above.
  ui_request_cursor(ui, UI_Cursor::hidden);
}

// Records the grab without moving anything: phase 2 with no anchor_clip means the pointer has yet
// to travel. The hovered index dates from the start of the frame, so it is checked against the
// current count.
bool timeline_range_move_press(App_State* app, Panel_State_Timeline* state, UI_ID panel, bool video) {
  Timeline_Document* doc = app->project.timeline;
  int64_t hovered = app->editor.timeline_gestures.hovered_range;
  if (hovered < 0 || hovered >= std::clamp<int64_t>(doc->selected_range_count, 0, SELECTED_RANGES_MAX)) return false;
  Range_Drag& d = app->editor.range_drag;
  d = {};
  d.phase = 2;
  d.panel = panel;
  d.video = video;
  d.grabbed_range = hovered;
  d.grabbed_track = doc->selected_ranges[hovered].track;
  d.anchor_ns = _range_pointer_time(app, state, panel, video);
  d.press_position[0] = ui_mouse_logical(&app->ui, 0);
  d.press_position[1] = ui_mouse_logical(&app->ui, 1);
  return true;
}

// Clears the selection on a press in the panel that hits no range. The phase and hold tests spare
// presses that belong to a selection or a move.
void timeline_ranges_press_outside(App_State* app, UI_ID panel) {
  const Timeline_Gesture_State& g = app->editor.timeline_gestures;
  Timeline_Document* doc = app->project.timeline;
  if (!app->ui.mouse_buttons.left_pressed || app->editor.range_drag.phase != 0 || g.range_select_hold_down) return;
  if (g.hovered_range >= 0 || doc->selected_range_count <= 0) return;
  if (ui_mouse_over(&app->ui, timeline_block_id(panel, Timeline_Block::root))) doc->selected_range_count = 0;
}

// Handles release, a running move and the wait for travel, in that order. On release the row
// offset saved by timeline_range_move_frame goes to ranges_finish_move, if the leading clip still
// exists.
void timeline_range_move_pre_frame(App_State* app, Panel_State_Timeline* state, UI_ID panel) {
  Range_Drag& d = app->editor.range_drag;
  if (d.phase != 2 || d.panel != panel) return;
  Timeline_Document* doc = app->project.timeline;
  UI_Context* ui = &app->ui;
  if (!ui->mouse_buttons.left_down) {
    // a press without travel leaves the ranges as they were
    if (d.anchor_clip && clip_get(doc, d.anchor_clip)) {
      ranges_finish_move(doc, d.row_offset, d.primary_is_video, d.copy);
    }
    state->drag_track_offset = 0;
    d = {};
    return;
  }
  if (d.anchor_clip) {
    // the leading clip went away (a script, an undo): the move ends here
    if (!clip_get(doc, d.anchor_clip)) {
      state->drag_track_offset = 0;
      d = {};
    }
    return;
  }
  float pointer[2] = {ui_mouse_logical(ui, 0), ui_mouse_logical(ui, 1)};
  if (!timeline_press_moved(d.press_position, pointer)) return;
  // Shift is read once, as the move starts; pressing or letting go of it later does not change
  // `copy`.
  d.copy = app->widgets.input.shift;
  std::vector<Clip_Handle> taken = ranges_begin_move(doc, d.copy);
  const Clip* anchor = nullptr;
  for (Clip_Handle h : taken) {
    const Clip* c = clip_get(doc, h);
    if (!c || !clip_is_selected(doc, c)) continue;
    // The first selected clip is the fallback for a grab over a gap; a clip under the pressed time
    // on the grabbed track takes its place.
    if (!anchor) anchor = c;
    if (c->track == d.grabbed_track && c->timeline_start <= d.anchor_ns && d.anchor_ns < clip_end(c)) {
      anchor = c;
      break;
    }
  }
  if (!anchor) {
    d = {};
    return;
  }
  d.anchor_clip = anchor->handle;
  d.primary_is_video = !clip_is_audio_side(anchor);
  state->drag_track_offset = 0;
  Timeline_Gesture_State* g = &app->editor.timeline_gestures;
  // Keeps the clip at its distance from the pointer. It is negative for a fallback clip that
  // starts later: pressed at 4 s, clip at 6 s, offset -2 s.
  g->drag_grab_offset_ns = d.anchor_ns - anchor->timeline_start;
  g->drag_is_copy = d.copy;
  timeline_clip_drag_press(app, anchor);
}

// Needs the anchor_clip chosen by timeline_range_move_pre_frame; until then it returns.
void timeline_range_move_frame(App_State* app, Panel_State_Timeline* state, UI_ID panel) {
  Range_Drag& d = app->editor.range_drag;
  if (d.phase != 2 || d.panel != panel || !app->ui.mouse_buttons.left_down) return;
  const Clip* anchor = clip_get(app->project.timeline, d.anchor_clip);
  if (!anchor) return;
  timeline_clip_drag_frame(app, state, anchor, !clip_is_audio_side(anchor), panel);
  // Kept here for the release, which is handled at the start of a later frame.
  d.row_offset = state->drag_track_offset;
}
