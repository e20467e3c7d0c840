/*
 * Turns the pointer's gestures on the ruler into marker edits and draws the markers over the
 * panel. On each pass `timeline_markers_update_and_draw` converts the pointer to a time, advances
 * a running drag, looks for the marker or free frame under the pointer, acts on a press, and then
 * builds the lines and flags. The drag and the in-place edit live in `Editor_State`, so they carry
 * over between frames and are shared by the timeline panels. Drag steps write straight into the
 * document, while the checkpoint waits for `timeline_marker_drag_finish`. Markers are kept in time
 * order, so an index held across a move has to be corrected.
 */
#include "src/dynamic/frontend_timeline/markers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "lib/text/utf8.h"
#include "lib/ui/text.h"
#include "lib/ui/widgets/color_picker.h"
#include "lib/ui/widgets/text_field.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/place.h"
#include "src/dynamic/frontend_timeline/snap_app.h"
#include "src/dynamic/frontend_timeline/ruler.h"
#include "src/dynamic/main.h"
#include "src/dynamic/project/markers.h"
#include "src/dynamic/timeline/frame_rate.h"
#include "src/dynamic/translate.h"

namespace {

// Part numbers mixed with the panel's ID by `timeline_part_id`. They must differ from each other,
// or two parts of one panel would share an identifier.
constexpr uint32_t MARKER_LAYER = 0x4d4b0001u;
constexpr uint32_t MARKER_FLAG = 0x4d4b0002u;
constexpr uint32_t MARKER_PREVIEW = 0x4d4b0003u;
constexpr uint32_t MARKER_SWATCH = 0x4d4b0004u;
constexpr uint32_t MARKER_FIELD = 0x4d4b0005u;
// The comment field of a flag being edited.
constexpr float MARKER_FIELD_WIDTH = 160;
// Markers this far outside the visible width are not built.
constexpr double MARKER_CULL = 600;
// With the marker hold, a press this close to a marker takes that marker.
constexpr double MARKER_GRAB = 6;

// Where snapping puts `proposed`: the marker at `reference` dragged there.
// A marker being added stays at the pointer: the sticky snap catches only
// a time that moves across a target.
int64_t _marker_snap(App_State* app, const Panel_State_Timeline* state, int64_t reference, int64_t proposed,
                     bool adding) {
  if (adding) return proposed;
  return timeline_snap_point(app, state, reference, proposed, nullptr);
}

// The loops over markers in this file take their bound from here, so a damaged count in the
// document cannot run past `MARKERS_MAX` entries.
int64_t _marker_count(const Project_Document* d) { return std::clamp<int64_t>(d->marker_count, 0, MARKERS_MAX); }

// Zoom is points per second: a marker at 3 s with zoom 50 and scroll 100 lies at 3 * 50 - 100 = 50
// points.
double _marker_x(const Panel_State_Timeline* s, int64_t time) { return (double)time / 1e9 * s->zoom - s->scroll_x; }

void _marker_request_resize_cursor(UI_Context* ui) {
  UI_Cursor cur = ui->cursor_requested;
  bool resizing = cur == UI_Cursor::size_we || cur == UI_Cursor::size_ns || cur == UI_Cursor::size_nwse ||
                  cur == UI_Cursor::size_nesw;
  // While the button is down, a resize cursor that was already requested this frame stays, so the
  // markers do not override the one of another drag.
  if (!(ui->mouse_buttons.left_down && resizing)) ui_request_cursor(ui, UI_Cursor::size_we);
}

// One frame of a drag, with `p` the pointer's time in ns. It finds the marker by its last known
// time, ends the drag when the button is up, and otherwise moves the marker in the document at
// once; the checkpoint comes at the end of the drag.
void _marker_drag_step(App_State* app, Panel_State_Timeline* s, int64_t p) {
  Editor_State* e = &app->editor;
  Marker_Drag* drag = &e->marker_drag;
  Project_Document* d = &app->project.document;
  int64_t i = marker_find_time(d, drag->time_ns);
  if (i < 0) {
    // the marker went (undo, a deletion by another road): nothing to store
    *drag = {};
    return;
  }
  // The list may have changed since the last step, so the index is refreshed from the lookup
  // before anything uses it.
  drag->index = i;
  if (!app->ui.mouse_buttons.left_down) {
    timeline_marker_drag_finish(app);
    return;
  }
  // The press offset keeps the marker from jumping to the pointer: pressed at 4.9 s, a marker at
  // 5.0 s has an offset of 0.1 s, and with the pointer at 7.9 s it is proposed at 8.0 s. Times
  // before zero are held at zero.
  int64_t t = _marker_snap(app, s, d->markers[i].time, std::max<int64_t>(p + drag->offset_ns, 0), false);
  // Rounding comes after the snap, so the time handed to `marker_move` is on a frame even where
  // the snap target is not.
  t = time_round_to_frame(t, app->project.timeline->sequence_timebase);
  Marker_Move_Result r = marker_move(d, i, t);
  if (r.moved) {
    // the list stays in time order, so an edited marker may change place too
    if (e->marker_editing) e->editing_marker = marker_index_after_move(e->editing_marker, i, r.index);
    drag->index = r.index;
    // The next step looks the marker up by this time, so it is read back from the list after the
    // move; a stale value would end the drag as if the marker were gone.
    drag->time_ns = d->markers[r.index].time;
    drag->moved = true;
  }
  _marker_request_resize_cursor(&app->ui);
}

// The marker the hold takes: the nearest within the grab distance of the
// pointer, later markers winning ties; -1 when none.
int64_t _marker_nearest(const Project_Document* d, const Panel_State_Timeline* s, double pointer_x) {
  int64_t best = -1;
  // Starting at the grab distance rather than infinity makes it the limit: a marker exactly 6
  // points away still counts, one at 6.1 does not.
  double best_distance = MARKER_GRAB;
  for (int64_t i = 0; i < _marker_count(d); i++) {
    double distance = std::fabs(_marker_x(s, d->markers[i].time) - pointer_x);
    if (distance <= best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

UI_Color _marker_text_color(const UI_Widget_Theme& t, UI_Color c) {
  // Red is in the top byte and alpha in the lowest, which is ignored. Pure yellow gives 0.299 +
  // 0.587 = 0.886 and takes `background_shade`; pure blue gives 0.114 and takes `color_text_0`.
  double luminance = (0.299 * (double)(c >> 24 & 255) + 0.587 * (double)(c >> 16 & 255) + 0.114 * (double)(c >> 8 & 255)) / 255;
  return luminance > 0.5 ? t.background_shade : t.palette.color_text_0;
}

// Rounds two corners only, leaving the side where the flag meets its line square.
void _marker_right_round(UI_Block* b, float radius) {
  b->style.corner_roundness[1] = radius;
  b->style.corner_roundness[2] = radius;
}

// The flag of the marker whose comment and colour are edited in place: a
// colour swatch and the comment field. Editing ends once the field, focused
// when it was first built, has lost the focus and the colour panel is shut.
void _marker_edit_build(App_State* app, UI_ID panel, int64_t index, float x, UI_Color c) {
  UI_Context* ui = &app->ui;
  UI_Widgets* w = &app->widgets;
  const UI_Widget_Theme& t = *app->ui_style;
  Editor_State* e = &app->editor;
  Marker& m = app->project.document.markers[index];
  const float R = TIMELINE_RULER_HEIGHT;
  const float swatch = R - 10;
  // Uses the identifier the plain flag would have, which is why the caller skips the plain flag
  // for this marker. With a ruler of 20 points the swatch is 10 and the flag 5 + 10 + 5 + 160 + 5
  // = 185 points wide.
  UI_Block* flag = timeline_place(ui, timeline_marker_flag_id(panel, m.time), x, 1, 5 + swatch + 5 + MARKER_FIELD_WIDTH + 5,
                                  R - 4, t.palette.color_std_default[0], ui_block_hittest | ui_block_clip_children);
  flag->style.colors[(int)UI_Color_Type::frame] = c;
  flag->style.frame_thickness = t.frame_thickness_default;
  _marker_right_round(flag, t.corner_roundness_default / 2);
  ui_parent_push(ui, flag);

  UI_ID swatch_id = timeline_part_id(panel, MARKER_SWATCH);
  ui_parent_push(ui, timeline_place(ui, 0, 5, (R - 4 - swatch) / 2, swatch, swatch, 0));
  // The picker works on a copy because `c` may be the theme's colour standing in for a marker
  // colour of 0. The document gets a colour of its own only once the picker reports a write.
  UI_Color color = c;
  UI_Color_Picker_Args picker = {};
  picker.id = swatch_id;
  picker.color = &color;
  picker.root_order = 7;
  picker.width = picker.height = swatch;
  picker.corner_radius = t.corner_roundness_default / 2;
  uint16_t picked = ui_color_picker(w, picker);
  ui_parent_pop(ui);
  if (picked & ui_color_picker_written) m.color = color;
  // Writes follow the picker as it changes, but the checkpoint waits for its commit, so the
  // intermediate colours do not each get one.
  if (picked & ui_color_picker_commit) action_checkpoint(app, true, "Change marker color");

  UI_ID field_id = timeline_part_id(panel, MARKER_FIELD);
  // True on the first build of an edit: the stored identifier is 0 then and is set further down.
  // It asks for the focus once, so the field does not take it back on every frame.
  bool focus_pending = e->marker_comment_field_id != (uint32_t)field_id;
  ui_parent_push(ui, timeline_place(ui, 0, 5 + swatch + 5, 0, MARKER_FIELD_WIDTH, R - 4, 0));
  if (UI_Text_Edit_Context* edit = ui_text_edit_context_stored(w, field_id)) {
    UI_Text_Edit_Args args = {};
    args.id = field_id;
    args.style = ui_field_style_transparent;
    args.font = -1;
    args.max_length = MARKER_COMMENT_MAX;
    args.width = -1;
    args.height = R - 4;
    args.placeholder = tr("Comment");
    args.flags = focus_pending ? (uint32_t)ui_field_focus_now : 0u;
    // The comment is handled as bytes with a length, and the clamp keeps a damaged length from
    // reading past the maximum.
    std::string shown((const char*)m.comment, (size_t)std::clamp<int64_t>(m.comment_length, 0, MARKER_COMMENT_MAX));
    std::string value = shown;
    UI_Text_Edit_Text_Result r = ui_text_edit_text(w, edit, &value, args);
    // A commit that leaves the text as it was stores nothing and takes no checkpoint.
    if (r.committed && value != shown) {
      int64_t n = utf8_cut_length((const uint8_t*)value.data(), (int64_t)value.size(), MARKER_COMMENT_MAX);
      // No terminator is written, so `comment_length` has to be updated together with the bytes.
      std::memcpy(m.comment, value.data(), (size_t)n);
      m.comment_length = n;
      action_checkpoint(app, true, "Edit marker text");
    }
  }
  ui_parent_pop(ui);
  ui_parent_pop(ui);
  e->marker_comment_field_id = (uint32_t)field_id;

  auto* state = (UI_Color_Picker_State*)ui_memory_get(w, swatch_id, sizeof(UI_Color_Picker_State));
  bool picker_open = state && state->open_id == swatch_id;
  // The first frame is exempt, because the field has only just asked for the focus and the edit
  // would end before it began. An open colour panel keeps the edit alive although the field has
  // lost the focus.
  if (!focus_pending && w->input.focus_id != field_id && !picker_open) {
    e->marker_editing = false;
    e->editing_marker = 0;
    // The field's identifier is the same for every marker of the panel, so without this reset the
    // next edit would not ask for the focus.
    e->marker_comment_field_id = 0;
  }
}

}  // namespace

float marker_flag_width(float label_width, float gap, float ruler_height) {
  // With a ruler of 20 points and a label of 60: a gap of 100 gives 60, a gap of 40 gives 38, and
  // a gap of 2 gives 3, which then reaches over the next marker's line.
  return std::max(std::min(label_width, gap - 2), std::min(std::max(gap - 1, 3.0f), ruler_height / 2));
}

UI_ID timeline_marker_flag_id(UI_ID panel, int64_t time_ns) {
  return timeline_part_id(panel, MARKER_FLAG, (uint32_t)(uint64_t)time_ns);
}

void timeline_marker_drag_finish(App_State* app) {
  Marker_Drag* drag = &app->editor.marker_drag;
  // Makes a second call harmless, as both the panel and the frame may call this for the same
  // release.
  if (!drag->active) return;
  // Decided before the drag is cleared below, which would wipe both values. A press without
  // movement, or a marker that has gone, takes no checkpoint.
  bool store = drag->moved && marker_find_time(&app->project.document, drag->time_ns) >= 0;
  *drag = {};
  if (store) action_checkpoint(app, true, "Move marker");
}

// Gestures come before drawing, so a marker moved or added in this pass is drawn at its new place
// in the same frame. The ruler band must have been laid out, as its rectangle is the origin of the
// pointer's x.
void timeline_markers_update_and_draw(App_State* app, Panel_State_Timeline* s, UI_ID panel, float width) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& t = *app->ui_style;
  Editor_State* e = &app->editor;
  Marker_Drag* drag = &e->marker_drag;
  Project_Document* d = &app->project.document;
  const float R = TIMELINE_RULER_HEIGHT;
  int64_t fps = app->project.timeline->sequence_timebase;

  UI_ID band = timeline_ruler_band_id(panel);
  float band_position[2], band_size[2];
  ui_block_logical_rect(ui, band, band_position, band_size);
  double pointer_x = ui_mouse_logical(ui, 0) - band_position[0];
  int64_t p = 0;
  // The inverse of `_marker_x`: pointer 50, scroll 100 and zoom 10 give 15 s. A zoom of zero or
  // less leaves the time at 0 instead of dividing by it, and the cap is applied before the
  // conversion to an integer.
  if (s->zoom > 0) {
    double v = std::trunc((s->scroll_x + pointer_x) / s->zoom * 1e9);
    p = v > 0 ? (int64_t)std::min(v, (double)TIMELINE_TIME_MAX) : 0;
  }
  bool over_ruler = ui_mouse_over(ui, band);
  // The flags lie in a layer over the band, so a pointer on a flag counts as being over the ruler
  // too.
  for (int64_t i = 0; i < _marker_count(d) && !over_ruler; i++) {
    over_ruler = ui_mouse_over(ui, timeline_marker_flag_id(panel, d->markers[i].time));
  }

  if (drag->active && drag->panel == panel) _marker_drag_step(app, s, p);

  bool editing_here = e->marker_editing && (e->active_timeline == (Panel_Handle)panel);
  // Markers answer the pointer only while no clip, trim, scrub, range or marker drag runs and
  // nothing holds the keyboard focus.
  bool allowed = !s->any_clip_dragging && !s->any_trim_dragging && !app->transport.scrubbing && !drag->active &&
                 e->range_drag.phase == 0 && e->keyboard_focus_id == 0;
  bool hold = e->hold_modes.marker;
  int64_t target = -1;
  bool add_shown = false;
  int64_t add_time = 0;
  if (allowed) {
    for (int64_t i = 0; i < _marker_count(d); i++) {
      // The edited marker's flag holds the swatch and the comment field, so a press there must not
      // start a drag.
      if (editing_here && i == e->editing_marker) continue;
      // There is no break on purpose of order: where flags overlap, the later marker wins, which
      // is also the one drawn on top.
      if (ui_mouse_over(ui, timeline_marker_flag_id(panel, d->markers[i].time))) target = i;
    }
    if (target < 0 && hold && over_ruler) target = _marker_nearest(d, s, pointer_x);
    if (target < 0 && hold && over_ruler) {
      add_time = time_round_to_frame(_marker_snap(app, s, p, p, true), fps);
      // Zoomed in far enough, one frame is wider than the grab distance, so the rounded time can
      // hit a marker the search above missed. That marker is then taken instead of offering a
      // second one on the same frame.
      target = marker_find_time(d, add_time);
      add_shown = target < 0;
    }
    if (target >= 0) {
      _marker_request_resize_cursor(ui);
      if (ui->mouse_buttons.left_pressed) {
        e->active_timeline = (Panel_Handle)panel;
        if (app->widgets.input.double_click) {
          marker_edit_begin(app, target);
        } else {
          *drag = {true, panel, target, d->markers[target].time, d->markers[target].time - p, false};
          timeline_snap_begin(app, Snap_Drag::marker, 0);
        }
      }
    } else if (add_shown && ui->mouse_buttons.left_pressed) {
      if (marker_add(&app->project, add_time, nullptr, 0).added) {
        e->active_timeline = (Panel_Handle)panel;
        action_checkpoint(app, true, "Add marker");
      }
      // The preview is dropped for this frame, since the new marker is now in the list and gets
      // its own flag.
      add_shown = false;
    }
  }

  // The layer runs down the whole panel, over the ruler band and the rows.
  float root_position[2], root_size[2];
  ui_block_logical_rect(ui, timeline_block_id(panel, Timeline_Block::root), root_position, root_size);
  float height = std::max(root_size[1], R);
  UI_Block* layer = timeline_place(ui, timeline_part_id(panel, MARKER_LAYER), 0, 0, width, height, 0,
                                   ui_block_clip_children);
  // Below the colour picker of the edited flag, which uses 7.
  layer->root_order = 6;
  ui_parent_push(ui, layer);
  float round = t.corner_roundness_default / 2;
  int32_t font = t.fonts[(int)UI_Font_Style::regular];
  // Counted again after the gestures, as a press above may have added a marker.
  int64_t n = _marker_count(d);
  float edited_x = 0;
  UI_Color edited_color = 0;
  for (int64_t i = 0; i < n; i++) {
    const Marker& m = d->markers[i];
    double x = _marker_x(s, m.time);
    bool edited = editing_here && i == e->editing_marker;
    // The edited marker is built even when scrolled far away: its position and colour are picked
    // up further down in this loop, and its field has to be built for the edit to go on.
    if ((x < -MARKER_CULL || x > width + MARKER_CULL) && !edited) continue;
    UI_ID flag_id = timeline_marker_flag_id(panel, m.time);
    UI_Color c = m.color ? m.color : t.palette.color_marker;
    bool highlighted = ui->hot_id == flag_id || (drag->active && drag->index == i) || target == i;
    timeline_place(ui, 0, (float)x, 0, 1, height, ui_color_alpha_scaled(c, highlighted ? 0.9f : 0.45f));

    // The last marker has no neighbour, so its gap is unlimited and its flag gets the full label
    // width.
    double gap = i + 1 < n ? _marker_x(s, d->markers[i + 1].time) - x : (double)FLT_MAX;
    float text_size[2] = {0, 0};
    if (m.comment_length > 0) ui_text_width(ui, font, (const char*)m.comment, m.comment_length, t.font_size_default, text_size);
    float label = text_size[0] + 10;
    float w = marker_flag_width(label, (float)std::min(gap, (double)FLT_MAX), R);
    bool fits = m.comment_length > 0 && label <= w;
    // A flag loses its fill when it is squeezed. Without a comment the label is 10 points, so a
    // gap of 8 gives a width of 7, under half the ruler, and the flag is hollow; with a comment it
    // is hollow as soon as the whole label does not fit. It can still be hit.
    bool hollow = (m.comment_length == 0 && w < R / 2) || (m.comment_length > 0 && !fits);
    if (edited) {
      edited_x = (float)x;
      edited_color = c;
      continue;  // built after the others, above them
    }
    UI_Color fill = hollow ? 0 : (highlighted ? c : ui_color_alpha_scaled(c, 0.85f));
    UI_Block* flag = timeline_place(ui, flag_id, (float)x, 1, w, R - 4, fill, ui_block_hittest | ui_block_clip_children);
    _marker_right_round(flag, round);
    if (fits) {
      ui_parent_push(ui, flag);
      UI_Block* text = ui_text(ui, font, _marker_text_color(t, c), (const char*)m.comment, m.comment_length,
                               t.font_size_default, UI_Text_Options{});
      text->layout.position[0] = {UI_Position_Type::pixel_offset, 5, true};
      text->layout.position[1] = {UI_Position_Type::pixel_offset, 0, true};
      ui_parent_pop(ui);
    }
    if (ui->hot_id == flag_id) {
      e->status_hint_mode = 4;
      // The tooltip stands in for a comment the flag has no room to show.
      if (m.comment_length > 0 && !fits) ui_tooltip_set(&app->widgets, flag_id, (const char*)m.comment, m.comment_length);
      if (ui_pressed_right(ui, flag_id) && e->keyboard_focus_id == 0) {
        Context_Menu_Data data = {};
        data.tag = Context_Menu_Data_Tag::marker;
        data.marker.index = i;
        context_menu_open(app, Context_Menu_Kind::marker, data);
      }
    }
  }
  if (editing_here && e->editing_marker >= 0 && e->editing_marker < n) {
    _marker_edit_build(app, panel, e->editing_marker, edited_x, edited_color);
  }
  if (add_shown) {
    float x = (float)_marker_x(s, add_time);
    timeline_place(ui, 0, x, 0, 1, height, ui_color_alpha_scaled(t.palette.color_marker, 0.6f));
    UI_Block* flag = timeline_place(ui, timeline_part_id(panel, MARKER_PREVIEW), x, 1, R / 2, R - 4,
                                    ui_color_alpha_scaled(t.palette.color_marker, 0.5f));
    _marker_right_round(flag, round);
  }
  ui_parent_pop(ui);

  // an edit of a marker deleted meanwhile ends with it
  if (e->marker_editing && (e->editing_marker < 0 || e->editing_marker >= n)) marker_edit_end(app, e->editing_marker);
}
