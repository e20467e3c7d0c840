/*
 * Turns the pointer's state over one drawn clip into hover, press, drag, click and drop, and lets
 * held transition handles resize their transitions. The main function takes the block the clip was
 * drawn as and reports the frame's outcome as flags. A press, its travel and its release fall in
 * different frames, so what links them is kept in the editor's shared gesture state: block ID,
 * origin, grab offsets and a mark of the selection. The release reads the moved flag to tell a
 * drop, which is only reported, from a click, which changes the selection here.
 */
#include "src/dynamic/frontend_timeline/clip_interact.h"

#include <algorithm>
#include <cmath>

#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/effects/transitions.h"
#include "src/dynamic/frontend_timeline/commit.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/selection.h"
#include "src/dynamic/main.h"

namespace {

// The press: the tracker, the grab offsets and the selection rule.
void clip_interact_press(App_State* app, Panel_State_Timeline* panel, Clip* clip, UI_ID id,
                         const Timeline_Clip_Row& row, bool video, UI_ID panel_id) {
  UI_Context* ui = &app->ui;
  Timeline_Gesture_State* g = &app->editor.timeline_gestures;
  float pointer[2] = {ui_mouse_logical(ui, 0), ui_mouse_logical(ui, 1)};
  float area[2], size[2];
  ui_block_logical_rect(ui, timeline_track_area_id(panel_id, video), area, size);
  g->press_drag_id = id;
  g->press_origin[0] = pointer[0];
  g->press_origin[1] = pointer[1];
  g->press_moved = false;
  g->drag_announced = false;
  g->pressed_clip = clip->handle;
  // Zoom is points per second. With scroll 200, a pointer 100 points into the area and zoom 50,
  // the time is 300 / 50 = 6 s; for a clip starting at 4 s the grab offset is 2 s.
  double t = (panel->scroll_x + (double)(pointer[0] - area[0])) / panel->zoom * 1e9;
  // A zoom of zero makes the time infinite or NaN, and casting that to an integer is undefined, so
  // it counts as 0.
  g->drag_grab_offset_ns = (std::isfinite(t) ? (int64_t)t : 0) - clip->timeline_start;
  g->drag_grab_offset_y = pointer[1] - area[1] - row.top;
  g->drag_is_copy = false;
  // the rows of an earlier drag that never committed are not this one's
  panel->drag_track_offset = 0;
  // Must be taken before the click changes anything, since the release compares the selection with
  // this mark.
  selection_mark_take(app->project.timeline, &g->press_selection);
  clip_edit_begin(app, clip);
}

// Looks the clip up by its handle's index, 64 to a word: index 70 is bit 6 of word 1. An index
// outside the pool counts as not selected, which keeps the read inside the array.
bool clip_interact_was_selected(const Selection_Mark& mark, const Clip* clip) {
  uint32_t i = handle_index(clip->handle);
  return i < CLIP_POOL_SIZE && (mark.bits[i >> 6] >> (i & 63) & 1) != 0;
}

// A release without travel: the selection rule of a click, then one
// "Select clip" step when the selection or focus differs from the press's.
void clip_interact_click(App_State* app, Clip* clip) {
  Timeline_Document* doc = app->project.timeline;
  Timeline_Gesture_State* g = &app->editor.timeline_gestures;
  Selection_Holds holds = selection_holds(app);
  if (!holds.add) {
    selection_clear(app);
    selection_add_clip(app, clip->handle, !holds.ignore_links);
    keyframes_deselect_all(doc);
    // Emptied first so that nothing of the formerly focused item stays beside the new tag.
    doc->focused = {};
    doc->focused.tag = Selected_Item_Tag::clip;
    doc->focused.clip = clip->handle;
  } else if (clip_interact_was_selected(g->press_selection, clip)) {
    // a second add-click on a selected clip takes its group out again
    for (Clip* c : clip_link_group_collect(app, clip)) {
      if (clip_is_selected(doc, c)) clip_deselect(doc, c);
    }
    // Focus goes only if its clip no longer exists or has just been deselected; focus on another
    // kind of item stays.
    if (doc->focused.tag == Selected_Item_Tag::clip) {
      const Clip* f = clip_get(doc, doc->focused.clip);
      if (!f || !clip_is_selected(doc, f)) doc->focused = {};
    }
  }
  selection_checkpoint_if_changed(app, g->press_selection);
}

// The clip's transitions: a held handle sets the duration from the pointer
// every frame; its release stores "Transition resized", or removes the
// transition when it was brought down to nothing.
void clip_interact_transitions(App_State* app, Panel_State_Timeline* panel, Clip* clip, const Timeline_Clip_Row& row,
                               bool video, UI_ID panel_id) {
  UI_Context* ui = &app->ui;
  Timeline_Document* doc = app->project.timeline;
  Timeline_Gesture_State* g = &app->editor.timeline_gestures;
  float area[2], size[2];
  ui_block_logical_rect(ui, timeline_track_area_id(panel_id, video), area, size);
  double pointer = (double)ui_mouse_logical(ui, 0) - area[0];
  // Both edges are in points from the track area's left side, like the pointer. A clip at 4 s
  // lasting 2 s, with zoom 50 and scroll 120, gives L = 80 and R = 180.
  double L = (double)clip->timeline_start * panel->zoom / 1e9 - panel->scroll_x;
  double R = L + (double)clip_length(clip) * panel->zoom / 1e9;
  bool nothing_pressed = ui->active_id == 0 && !ui->mouse_buttons.left_down;
  // Removal waits until the loop ends, because the loop is walking the clip's own transition list.
  bool remove = false;
  Transition_Kind removed = Transition_Kind::fade_in;
  for (int64_t i = 0; i < clip->transition_count && i < CLIP_MAX_TRANSITIONS; i++) {
    Transition* t = transition_get(doc, clip->transitions[i]);
    if (!t) continue;
    UI_ID handle = timeline_transition_handle_id(panel_id, clip->handle, t->kind);
    UI_ID body = timeline_transition_body_id(panel_id, clip->handle, t->kind);
    bool in = t->kind == Transition_Kind::fade_in || t->kind == Transition_Kind::ramp_in;
    // Requiring R > L gives the clamp a valid range and rules out a division by a zero zoom.
    if (ui_held(ui, handle) && !row.locked && R > L) {
      // Opening transitions measure from the left edge, the others from the right. With L = 80, R
      // = 180, zoom 50 and the pointer at 110, a fade-in gets 30 points or 0.6 s, a closing one 70
      // points or 1.4 s.
      double p = std::clamp(in ? pointer - L : R - pointer, 0.0, R - L);
      t->duration_ns = std::min((int64_t)(p / panel->zoom * 1e9), clip_length(clip));
    }
    if (ui_held(ui, handle) || (ui_mouse_over(ui, handle) && nothing_pressed)) ui_request_cursor(ui, UI_Cursor::size_we);
    // True only in the frame where the handle stops being the active block, so one resize stores
    // one step.
    if (ui->active_id_previous == handle && ui->active_id != handle && !row.locked) {
      if (t->duration_ns < 1) {
        remove = true;
        removed = t->kind;
      } else {
        action_checkpoint(app, true, "Transition resized");
      }
    }
    if (ui->mouse_buttons.right_pressed && (ui_mouse_over(ui, handle) || ui_mouse_over(ui, body))) {
      g->context_menu_transition_clip = clip->handle;
      g->context_menu_transition_kind = t->kind;
      g->context_menu_transition_set = true;
    }
  }
  if (remove) transition_remove(doc, clip, removed, true);
}

}  // namespace

// Compares squares to avoid the root; travel of exactly the threshold still counts as a click.
bool timeline_press_moved(const float from[2], const float to[2]) {
  double dx = (double)to[0] - from[0], dy = (double)to[1] - from[1];
  return dx * dx + dy * dy > (double)TIMELINE_DRAG_THRESHOLD * TIMELINE_DRAG_THRESHOLD;
}

Timeline_Clip_Gesture timeline_clip_interact(App_State* app, Panel_State_Timeline* panel, Clip* clip,
                                             const UI_Block* block, const Timeline_Clip_Row& row, bool video,
                                             UI_ID panel_id) {
  Timeline_Clip_Gesture out = {};
  // was_group_dragging holds for the whole drag: only its commit frame skips
  if (timeline_group_drag_finished(panel) || !block) return out;
  UI_Context* ui = &app->ui;
  Timeline_Gesture_State* g = &app->editor.timeline_gestures;
  UI_ID id = block->id;

  if (ui_mouse_over(ui, id)) {
    panel->hover_clip = clip->handle;
    if (ui->mouse_buttons.right_pressed) g->context_menu_clip_request = clip->handle;
  }
  // With the stretch hold only the edges take presses: the body stays put.
  if (ui_pressed(ui, id) && !app->editor.hold_modes.stretch) {
    // Runs before the held test below, which needs the block ID and origin stored here.
    clip_interact_press(app, panel, clip, id, row, video, panel_id);
    out.pressed = true;
  }
  if (ui_held(ui, id) && g->press_drag_id == id) {
    float pointer[2] = {ui_mouse_logical(ui, 0), ui_mouse_logical(ui, 1)};
    // Once set, the flag stays for the rest of the press, so dragging back to the origin ends in a
    // drop, not a click.
    if (!g->press_moved && timeline_press_moved(g->press_origin, pointer)) g->press_moved = true;
    if (g->press_moved) {
      out.dragging = true;
      // True only in the first frame past the threshold; the announced flag blocks it until the
      // next press resets it.
      out.drag_started = !g->drag_announced;
      g->drag_announced = true;
      panel->any_clip_dragging = true;
    }
  }
  clip_interact_transitions(app, panel, clip, row, video, panel_id);
  bool released = ui->active_id_previous == id && ui->active_id != id;
  if (released && g->press_drag_id == id) {
    if (g->press_moved) {
      out.dropped = true;
    } else {
      clip_interact_click(app, clip);
      out.clicked = true;
    }
  }
  return out;
}
