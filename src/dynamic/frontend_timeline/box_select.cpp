/*
 * Runs the right mouse button on the timeline: a drag sweeps a box over clips or keyframes, and a
 * press without a drag opens a context menu. timeline_box_select drives it each frame: _box_begin
 * records the press, _box_drag remakes the clip selection while the button is down, the release
 * ends the box or picks a menu, and _box_draw shows the rectangle and fades it out. The state is
 * one Box_Selection in the app's gesture state, so its panel field tells which panel owns the
 * gesture. For a keyframe box this code keeps the rectangle and the keys selected at the press,
 * and the view picks the keys through box_keyframes_dragging and box_keyframes_restart.
 */
#include "src/dynamic/frontend_timeline/box_select.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/effects/effect_values.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/frontend/context_menus.h"
#include "src/dynamic/frontend_timeline/clip_interact.h"
#include "src/dynamic/frontend_timeline/curve_editor.h"
#include "src/dynamic/frontend_timeline/dope_sheet.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/place.h"
#include "src/dynamic/frontend_timeline/ranges.h"
#include "src/dynamic/frontend_timeline/selection.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/frame_rate.h"
#include "src/dynamic/timeline/group_move.h"
#include "src/dynamic/timeline/ranges.h"
#include "src/dynamic/timeline/time_index.h"

namespace {

constexpr uint32_t BOX_LAYER = 0x42580001u;
constexpr uint32_t BOX_RECT = 0x42580002u;
// The fade takes off a share of what is left and would only creep towards 0, so below this it is
// cut to 0.
constexpr float BOX_FADE_FLOOR = 0.005f;

// Window rectangles for one side, video or audio: rows are placed from the track area's corner,
// while the section is the part in which a row counts as visible.
struct Box_Area {
  float area[2], area_size[2];
  float section[2], section_size[2];
};

Box_Area _box_area(App_State* app, UI_ID panel, bool video) {
  Box_Area a = {};
  ui_block_logical_rect(&app->ui, timeline_track_area_id(panel, video), a.area, a.area_size);
  Timeline_Block which = video ? Timeline_Block::video_section : Timeline_Block::audio_section;
  ui_block_logical_rect(&app->ui, timeline_block_id(panel, which), a.section, a.section_size);
  return a;
}

// Time under window x, measured from the video track area (negative left of
// it), truncated.
int64_t _box_time_at(App_State* app, const Panel_State_Timeline* state, UI_ID panel, float x) {
  float area[2], size[2];
  ui_block_logical_rect(&app->ui, timeline_track_area_id(panel, true), area, size);
  // Written as a negated test so that a NaN zoom is caught along with zero and negative ones.
  if (!(state->zoom > 0)) return 0;
  // Zoom is points per second. With a scroll of 100, a pointer 50 points into the area and a zoom
  // of 100, this gives 1.5 s, or 1500000000 ns.
  double t = std::trunc((state->scroll_x + (double)(x - area[0])) / state->zoom * 1e9);
  // The clamp comes before the cast, because casting a double beyond the int64_t range is
  // undefined.
  return (int64_t)std::clamp(t, -(double)TIMELINE_TIME_MAX, (double)TIMELINE_TIME_MAX);
}

// The way back from _box_time_at: it takes a time to a window x.
float _box_x_of(const Panel_State_Timeline* state, float area_x, int64_t t) {
  return area_x + (float)timeline_x_of(state, (double)t);
}

void _box_focus_clip(Timeline_Document* doc, Clip_Handle clip) {
  keyframes_deselect_all(doc);
  // Emptied first, so nothing of the earlier focus remains beside the new tag and clip.
  doc->focused = {};
  doc->focused.tag = Selected_Item_Tag::clip;
  doc->focused.clip = clip;
}

// The selected keys of the selected clips, for a keyframe box with the add
// hold to start from.
void _box_keyframes_remember(App_State* app, Box_Selection* b) {
  Timeline_Document* doc = app->project.timeline;
  for (Clip_Handle h : timeline_effects_clips_collect(app)) {
    const Clip* c = clip_get(doc, h);
    // The null tests sit in the loop conditions, so a clip or effect that is gone is passed over
    // without ending the collection.
    for (int64_t i = 0; c && i < std::min<int64_t>(c->effect_count, CLIP_MAX_EFFECTS); i++) {
      const Effect* e = effect_get(doc, c->effects[i]);
      for (int64_t ch = 0; e && ch < EFFECT_CHANNEL_COUNT; ch++) {
        const Keyframe_Array& a = e->channels[ch].keyframes;
        for (int64_t k = 0; k < a.count; k++) {
          if (!a.data[k].selected) continue;
          // A full list ends the whole collection; keys beyond the limit are not brought back by
          // the add hold.
          if (b->keyframes_before_count >= BOX_KEYFRAMES_BEFORE_MAX) return;
          // Keeps handles and indices instead of pointers, so box_keyframes_restart can look each
          // key up again and skip those that have gone.
          b->keyframes_before[b->keyframes_before_count++] = {h, e->handle, ch, k};
        }
      }
    }
  }
}

void _box_begin(App_State* app, const Panel_State_Timeline* state, UI_ID panel, bool keyframes, bool curve_editor) {
  Timeline_Gesture_State* g = &app->editor.timeline_gestures;
  Box_Selection& b = g->box;
  context_menu_close(app);
  // The requests are cleared at the end of each timeline_box_select call, but the menu is chosen
  // at the release, often frames later, so the press keeps its own copy.
  Clip_Handle clip = g->context_menu_clip_request;
  Transition_Ref transition = {g->context_menu_transition_clip, g->context_menu_transition_kind};
  bool transition_set = g->context_menu_transition_set;
  // Also drops the last box's hits, its remembered keys and an overlay that may still be fading.
  b = {};
  b.active = true;
  b.keyframes = keyframes;
  b.in_curve_editor = curve_editor;
  b.panel = panel;
  b.start_mouse[0] = ui_mouse_logical(&app->ui, 0);
  b.start_mouse[1] = ui_mouse_logical(&app->ui, 1);
  // The start is kept as a time, so it stays on the same spot of the timeline if the view scrolls
  // or zooms during the drag.
  b.start_ns = _box_time_at(app, state, panel, b.start_mouse[0]);
  // The mark serves twice: the add hold starts each frame from it, and the release compares
  // against it to see whether anything changed.
  selection_mark_take(app->project.timeline, &b.before);
  b.press_clip = clip;
  b.press_transition = transition;
  b.press_transition_set = transition_set;
  if (keyframes) _box_keyframes_remember(app, &b);
}

// One frame of a box past the threshold: the selection is made again from
// the press's (with the add hold) or from nothing, plus the clips inside.
void _box_drag(App_State* app, const Panel_State_Timeline* state, UI_ID panel) {
  Timeline_Document* doc = app->project.timeline;
  Box_Selection& b = app->editor.timeline_gestures.box;
  Box_Area video = _box_area(app, panel, true), audio = _box_area(app, panel, false);
  float px = ui_mouse_logical(&app->ui, 0), py = ui_mouse_logical(&app->ui, 1);
  float sx = _box_x_of(state, video.area[0], b.start_ns), sy = b.start_mouse[1];
  // Sorted into left, top, right, bottom, so a drag up or to the left gives a valid box too.
  float box[4] = {std::min(sx, px), std::min(sy, py), std::max(sx, px), std::max(sy, py)};
  b.overlay_opacity = 1;
  b.overlay_owner = panel;
  std::memcpy(b.overlay, box, sizeof box);
  // the keyframe view selects the keys inside a keyframe box
  if (b.keyframes) return;

  // The count is 0 afterwards, so the checkpoint is made on the first frame of the drag and not on
  // those that follow.
  if (doc->selected_range_count > 0) {
    doc->selected_range_count = 0;
    action_checkpoint(app, false, "Clear range");
  }
  keyframes_deselect_all(doc);
  keyframe_focus_ensure(doc);
  uint64_t last[CLIP_POOL_SIZE / 64];
  // The hits of the frame before are kept to tell clips that have just entered the box from those
  // already in it.
  std::memcpy(last, b.hits, sizeof last);
  std::memset(b.hits, 0, sizeof b.hits);
  Selection_Holds holds = selection_holds(app);
  if (holds.add) {
    // Starting from the press's bits each frame lets a clip drop out again when the box shrinks
    // away from it. The hold is read anew, so it can be pressed or let go in mid-drag.
    std::memcpy(doc->clip_selection.bits, b.before.bits, sizeof b.before.bits);
    int64_t n = 0;
    // The count must agree with the bits that were just copied, so it is taken from them.
    for (uint64_t w : doc->clip_selection.bits) n += std::popcount(w);
    doc->clip_selection.count = n;
  } else {
    clip_selection_clear(doc);
  }

  Clip_Handle nearest = 0;
  double nearest_d = 0;
  // Slot 0 is skipped because a handle of 0 means no clip here, as in nearest below.
  for (int64_t i = 1; i <= doc->clips.highest_index && i < CLIP_POOL_SIZE; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    const Clip* c = &doc->clips.records[i];
    const Track* track = track_get(doc, c->track);
    if (track && (track->flags & track_locked)) continue;
    bool video_side = !clip_is_audio_side(c);
    int64_t row = track_row_of(doc, c->track, video_side);
    if (row < 0) continue;
    const Box_Area& a = video_side ? video : audio;
    float top = a.area[1] + track_row_top(app, state, row, video_side);
    float height = track_height(app, state, c->track);
    // Rows scrolled wholly out of their section are passed over, so a box reaching past the
    // section's edge does not select clips that are hidden there.
    if (top + height <= a.section[1] || top >= a.section[1] + a.section_size[1]) continue;
    // the clip's block as drawn: one point in from its row's edges
    float left = _box_x_of(state, video.area[0], c->timeline_start);
    // Length in ns times points per second over 1e9: a clip of 2 s at a zoom of 50 is 100 points
    // wide.
    float rect[4] = {left, top + 1, left + (float)((double)clip_length(c) * state->zoom / 1e9), top + height - 1};
    if (!box_overlaps(box, rect)) continue;
    selection_add_clip(app, c->handle, !holds.ignore_links);
    // One bit per slot, 64 to a word: slot 70 is bit 6 of word 1. A clip that the box itself does
    // not touch is not marked here.
    b.hits[i >> 6] |= 1ull << (i & 63);
    // Only video clips that entered in this frame compete for the focus, so a clip that stays
    // inside does not take it back again and again.
    if (!video_side || (last[i >> 6] >> (i & 63) & 1)) continue;
    // Distance from the pointer to the nearest edge on each axis, 0 within the clip's span.
    // Squares are enough for comparing: 3 points beside and 4 above gives 25. On a tie the lower
    // slot wins.
    double dx = std::max({rect[0] - px, px - rect[2], 0.0f}), dy = std::max({rect[1] - py, py - rect[3], 0.0f});
    double d = dx * dx + dy * dy;
    if (!nearest || d < nearest_d) {
      nearest = c->handle;
      nearest_d = d;
    }
  }
  if (nearest) {
    _box_focus_clip(doc, nearest);
  } else if (doc->focused.tag == Selected_Item_Tag::clip) {
    // With no new clip in the box the focus stays, unless its clip is gone or has fallen out of
    // the selection.
    const Clip* f = clip_get(doc, doc->focused.clip);
    if (!f || !clip_is_selected(doc, f)) doc->focused = {};
  }
}

// The gap under the pointer on the row becomes a selected range; false
// when there is none or no range could be added.
bool _box_gap_range(App_State* app, Track_Handle track, bool video, int64_t t) {
  Timeline_Document* doc = app->project.timeline;
  const Track* tr = track_get(doc, track);
  uint32_t slot = handle_index(track);
  // The slot is checked against the pool because it indexes the lists below.
  if (!tr || (tr->flags & track_locked) || slot == 0 || slot >= TRACK_POOL_SIZE) return false;
  // Brings the index up to date before it is read; the low bit of current then picks one of its
  // two buffers.
  clip_time_index_sync(doc);
  const Clip_Time_Index_Buffer& index =
      doc->time_index.buffers[doc->time_index.current.load(std::memory_order_acquire) & 1];
  const Clip_Time_Index_List& list = index.lists[slot];
  std::vector<int64_t> starts(list.count), ends(list.count);
  for (int64_t i = 0; i < list.count; i++) {
    starts[i] = list.data[i].start;
    ends[i] = list.data[i].end;
  }
  int64_t in = 0, out = 0;
  if (!box_gap_at(starts.data(), ends.data(), list.count, t, &in, &out)) return false;
  if (!action_hold_is_down(app, Action_Type::timeline_add_hold)) doc->selected_range_count = 0;
  Time_Range range = {track, in, out, video ? 1 : 0};
  if (ranges_add(doc, &range, 1).added == 0) return false;
  action_checkpoint(app, false, "Range selection");
  return true;
}

void _box_open(App_State* app, Context_Menu_Kind kind, const Context_Menu_Data& data = {}) {
  context_menu_open(app, kind, data);
}

// A right-click: what lies under the press decides the menu.
void _box_right_click(App_State* app, Panel_State_Timeline* state, UI_ID panel) {
  Timeline_Document* doc = app->project.timeline;
  UI_Context* ui = &app->ui;
  Timeline_Gesture_State* g = &app->editor.timeline_gestures;
  Box_Selection& b = g->box;
  Context_Menu_Data data = {};
  // The clip is looked up again, since it may have been removed between press and release. The
  // transition is tested before the clip, so it wins when the press reported both.
  if (b.press_transition_set && clip_get(doc, b.press_transition.clip)) {
    data.tag = Context_Menu_Data_Tag::transition;
    data.transition = b.press_transition;
    _box_open(app, Context_Menu_Kind::transition, data);
    return;
  }
  if (Clip* clip = clip_get(doc, b.press_clip)) {
    // A clip that is already selected keeps the selection as it is, so its menu opens with the
    // others still selected.
    if (!clip_is_selected(doc, clip)) {
      selection_clear(app);
      selection_add_clip(app, clip->handle, !selection_holds(app).ignore_links);
    }
    _box_focus_clip(doc, clip->handle);
    data.tag = Context_Menu_Data_Tag::clip;
    data.clip = clip->handle;
    _box_open(app, Context_Menu_Kind::clip, data);
    return;
  }
  // -1 stands for no range under the pointer.
  if (g->hovered_range != -1) {
    _box_open(app, Context_Menu_Kind::timeline_range);
    return;
  }
  bool over_audio = ui_mouse_over(ui, timeline_track_area_id(panel, false));
  // The audio side is asked first and rules out the video side, so at most one of the two is true.
  bool over_video = !over_audio && ui_mouse_over(ui, timeline_track_area_id(panel, true));
  if (!over_audio && !over_video) {
    _box_open(app, Context_Menu_Kind::timeline_area);
    return;
  }
  bool video = over_video;
  Box_Area a = _box_area(app, panel, video);
  float y = ui_mouse_logical(ui, 1) - a.area[1];
  int64_t row = track_cursor_set_from_y(app, state, video, y);
  // Left of the track area the time is negative, so it is raised to 0 before the seek and the gap
  // test.
  int64_t t = std::max<int64_t>(_box_time_at(app, state, panel, ui_mouse_logical(ui, 0)), 0);
  int64_t fps = doc->sequence_timebase;
  // The playhead goes to a frame boundary, or to the raw time when the timebase is below 1. The
  // gap test below keeps the unrounded t, the time really under the pointer.
  playhead_seek(app, fps < 1 ? t : frame_to_time(time_to_frame(t, fps), fps));
  int64_t count = 0;
  const Track_Handle* list = timeline_track_list(app, video, &count);
  // The row may lie outside the list, so it is checked before it is used as an index.
  if (row >= 0 && row < count && list && _box_gap_range(app, list[row], video, t)) {
    _box_open(app, Context_Menu_Kind::timeline_range);
    return;
  }
  _box_open(app, Context_Menu_Kind::timeline_area);
}

// A right-click on the keyframe view's lanes: the focus goes to the clip
// band under it; a menu opens only when there are keyframes to paste. On
// the curve editor its own menu opens.
void _box_keyframes_right_click(App_State* app, const Panel_State_Timeline* state, bool curve_editor) {
  Timeline_Document* doc = app->project.timeline;
  Clip_Handle clip = state->effects_hover_clip;
  if (clip_get(doc, clip)) {
    // Unlike _box_focus_clip, this leaves the selected keyframes as they are.
    doc->focused = {};
    doc->focused.tag = Selected_Item_Tag::clip;
    doc->focused.clip = clip;
    Keyframe_Channel_ID& channel = app->editor.curve_editor.channel;
    // A channel of another clip no longer fits the new focus and is emptied; one of the same clip
    // stays.
    if (channel.clip != clip) channel = {};
  } else {
    keyframe_focus_ensure(doc);
  }
  if (curve_editor) {
    _box_open(app, Context_Menu_Kind::curve_area);
  } else if (clipboard_holds_keyframes(app, 0)) {
    _box_open(app, Context_Menu_Kind::keyframe_channel);
  }
}

// The keyframe box is drawn over the lanes, clipped to the keyframe view.
void _box_draw_keyframes(App_State* app, UI_ID panel, UI_Color fill, UI_Color frame) {
  UI_Context* ui = &app->ui;
  const Box_Selection& b = app->editor.timeline_gestures.box;
  if (!ui_block_by_id(ui, dope_lanes_id(panel))) return;
  float content[2], content_size[2], section[2], section_size[2], lanes[2], lanes_size[2];
  ui_block_logical_rect(ui, timeline_block_id(panel, Timeline_Block::content), content, content_size);
  ui_block_logical_rect(ui, timeline_block_id(panel, Timeline_Block::effects_section), section, section_size);
  ui_block_logical_rect(ui, dope_lanes_id(panel), lanes, lanes_size);
  // The layer starts at whichever left edge lies further right, so the box is not drawn over what
  // stands to the left of the lanes.
  float left = std::max(lanes[0], section[0]);
  UI_Block* layer = timeline_place(ui, timeline_part_id(panel, BOX_LAYER, 4), left - content[0],
                                   section[1] - content[1], std::max(section[0] + section_size[0] - left, 1.0f),
                                   std::max(section_size[1], 1.0f), 0, ui_block_clip_children);
  // The overlay is kept in window coordinates, so the layer's own corner is subtracted. With the
  // lanes at x 200 and the section at 180, a box edge at 250 lands at 50.
  timeline_overlay_rect(app, layer, fill, frame, box_keyframes_rect_id(panel), b.overlay[0] - left,
                        b.overlay[1] - section[1], b.overlay[2] - left, b.overlay[3] - section[1],
                        b.overlay_opacity);
}

void _box_draw(App_State* app, UI_ID panel) {
  Box_Selection& b = app->editor.timeline_gestures.box;
  if (!b.active && b.overlay_opacity > 0) {
    float half_life = app->ui_style->animation_half_lives[1];
    // The step is a share of the remaining opacity that depends on the frame time, so the fade's
    // pace does not hang on the frame rate.
    b.overlay_opacity -= b.overlay_opacity * ui_animation_factor(app->ui.dt, half_life);
    if (app->config.disable_animations || b.overlay_opacity <= BOX_FADE_FLOOR) b.overlay_opacity = 0;
  }
  // the curve editor draws its own box
  if (!(b.overlay_opacity > 0) || b.overlay_owner != panel || b.in_curve_editor) return;
  const UI_Theme_Palette& p = app->ui_style->palette;
  UI_Color fill = ui_color_alpha_scaled(p.color_text_0, 0.06f);
  if (b.keyframes) {
    _box_draw_keyframes(app, panel, fill, p.color_frame_highlight);
    return;
  }
  // The same rectangle is placed once per section, each time relative to that section's track
  // area, so a box across both sides shows in each.
  for (bool video : {true, false}) {
    UI_Block* layer = timeline_section_rows_layer(app, panel, video, 0, BOX_LAYER);
    float area[2], size[2];
    ui_block_logical_rect(&app->ui, timeline_track_area_id(panel, video), area, size);
    timeline_overlay_rect(app, layer, fill, p.color_frame_highlight, timeline_part_id(panel, BOX_RECT, video),
                          b.overlay[0] - area[0], b.overlay[1] - area[1], b.overlay[2] - area[0],
                          b.overlay[3] - area[1], b.overlay_opacity);
  }
}

}  // namespace

// Strict comparisons: a box from 0 to 10 does not overlap a rectangle from 10 to 20. A box of no
// width still counts when it lies inside.
bool box_overlaps(const float box[4], const float rect[4]) {
  return box[0] < rect[2] && box[2] > rect[0] && box[1] < rect[3] && box[3] > rect[1];
}

// Expects the clips in order of start. With clips 0-10 and 20-30, t = 15 gives the gap 10-20; t =
// 10 does too, as an end is not part of its clip, while t = 20 gives none. The space before the
// first clip counts from 0, the space after the last is no gap. The outputs are written only when
// it returns true.
bool box_gap_at(const int64_t* starts, const int64_t* ends, int64_t count, int64_t t, int64_t* gap_start,
                int64_t* gap_end) {
  int64_t from = 0;
  for (int64_t i = 0; i < count; i++) {
    if (ends[i] > t) {
      if (t < starts[i] && from < starts[i]) {
        *gap_start = from;
        *gap_end = starts[i];
        return true;
      }
      return false;
    }
    // The maximum matters when clips overlap: a short clip inside a longer one must not pull the
    // gap's start back.
    from = std::max(from, ends[i]);
  }
  return false;
}

bool box_keyframes_dragging(App_State* app, UI_ID panel, bool curve_editor) {
  Box_Selection& b = app->editor.timeline_gestures.box;
  if (!b.active || !b.keyframes || b.in_curve_editor != curve_editor || b.panel != panel ||
      !app->ui.mouse_buttons.right_down) {
    return false;
  }
  // Uses the same latch as timeline_box_select, so whichever runs first in a frame settles it, and
  // a pointer that comes back to the start does not undo the drag.
  if (!b.dragged) {
    float pointer[2] = {ui_mouse_logical(&app->ui, 0), ui_mouse_logical(&app->ui, 1)};
    b.dragged = timeline_press_moved(b.start_mouse, pointer);
  }
  return b.dragged;
}

UI_ID box_keyframes_rect_id(UI_ID panel) { return timeline_part_id(panel, BOX_RECT, 4); }

void box_keyframes_restart(App_State* app) {
  Timeline_Document* doc = app->project.timeline;
  const Box_Selection& b = app->editor.timeline_gestures.box;
  // Clears before restoring, so keys that the box no longer holds lose their selection unless they
  // had it at the press and the add hold is down.
  keyframes_deselect_all(doc);
  if (!action_hold_is_down(app, Action_Type::timeline_add_hold)) return;
  for (int64_t i = 0; i < b.keyframes_before_count; i++) {
    const Keyframe_ID& id = b.keyframes_before[i];
    Effect* e = clip_get(doc, id.clip) ? effect_get(doc, id.effect) : nullptr;
    if (!e || id.channel_idx < 0 || id.channel_idx >= EFFECT_CHANNEL_COUNT) continue;
    Keyframe_Array& a = e->channels[id.channel_idx].keyframes;
    // The index was stored at the press and the array may have become shorter since.
    if (id.keyframe_idx >= 0 && id.keyframe_idx < a.count) a.data[id.keyframe_idx].selected = true;
  }
}

void timeline_box_select(App_State* app, Panel_State_Timeline* state, UI_ID panel) {
  UI_Context* ui = &app->ui;
  Timeline_Gesture_State* g = &app->editor.timeline_gestures;
  Box_Selection& b = g->box;
  bool over_tracks = ui_mouse_over(ui, timeline_track_area_id(panel, true)) ||
                     ui_mouse_over(ui, timeline_track_area_id(panel, false));
  // the lanes or the curve editor themselves: a key, a bar or a handle
  // takes its own right press, and so does a curve under the pointer
  bool over_lanes = ui_hovered(ui, dope_lanes_id(panel));
  bool over_curves = ui_hovered(ui, curve_editor_root_id(panel)) && !state->mouse_near_curve;
  // the status bar explains the keyframe rows' mouse while the pointer is on
  // them, keys included
  if (ui_mouse_over(ui, dope_lanes_id(panel))) app->editor.status_hint_mode = 3;
  if (ui->mouse_buttons.right_pressed && (over_tracks || over_lanes || over_curves) && !app->editor.hold_modes.knife) {
    // The tracks take precedence: a press over them makes a clip box, otherwise a keyframe box,
    // which belongs to the curve editor only when the lanes are not hovered.
    _box_begin(app, state, panel, !over_tracks, !over_tracks && !over_lanes);
  }

  // Other panels run this function too, and must not move or end a box that began elsewhere.
  if (b.active && b.panel == panel) {
    if (ui->mouse_buttons.right_down) {
      float pointer[2] = {ui_mouse_logical(ui, 0), ui_mouse_logical(ui, 1)};
      if (!b.dragged) b.dragged = timeline_press_moved(b.start_mouse, pointer);
      if (b.dragged) _box_drag(app, state, panel);
    } else if (b.keyframes) {
      if (b.dragged) {
        keyframe_focus_ensure(app->project.timeline);
        if (b.in_curve_editor) {
          // A finished drag in the curve editor turns on its transform with no grip held and notes
          // the frame in which it appeared, or 0 without a platform.
          Curve_Transform& t = app->editor.curve_editor.transform;
          t.active = true;
          t.grip = 0;
          t.shown_since = app->platform ? app->platform->frame_count : 0;
        }
      } else {
        _box_keyframes_right_click(app, state, b.in_curve_editor);
      }
      // Runs after a drag and after a plain click alike, with the selection mark from the press.
      keyframe_box_selection_end(app->project.timeline, b.before);
      b.active = false;
    } else {
      if (!b.dragged) _box_right_click(app, state, panel);
      // Compares with the press, so a box or click that leaves the selection as it was adds no
      // checkpoint.
      if (selection_mark_changed(app->project.timeline, b.before)) action_checkpoint(app, false, "Box selection");
      // The overlay is left alone here, so that _box_draw can fade it out.
      b.active = false;
      b.press_clip = 0;
      b.press_transition = {};
      b.press_transition_set = false;
    }
  }
  // what the clips report under a right press is read by the press alone
  g->context_menu_clip_request = 0;
  g->context_menu_transition_set = false;
  // Comes last, so the rectangle drawn is the one worked out in this frame.
  _box_draw(app, panel);
}
