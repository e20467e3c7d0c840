/*
 * Edits a text clip's words directly on the monitor's picture. canvas_text_edit_begin loads the
 * clip's text into the panel's stored edit context and takes the keyboard focus; canvas_text_edit
 * then runs every frame, passes input through the shared text field code and writes each change
 * back to the clip. The outline, selection and caret are placed by the clip's own layout, carried
 * through a Canvas_Text_Map so that they follow its scale, flip and rotation. Each way of ending
 * goes through _ct_end, which turns all changes of the edit into one undo step.
 */
#include "src/dynamic/frontend_panels/canvas_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "lib/ui/draw.h"
#include "lib/ui/widgets/text_field.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/effects/effect_evaluate.h"
#include "src/dynamic/main.h"
#include "src/dynamic/playback/geometry.h"
#include "src/dynamic/playback/text_clip.h"

namespace {

constexpr int64_t CANVAS_TEXT_MAX = 65535;
// Half a blink period: the caret is shown for half a second, then hidden for as long.
constexpr int64_t CARET_BLINK_NS = 500'000'000;

UI_Text_Edit_Context* _ct_context(App_State* app, UI_ID panel) {
  // The context is stored under the panel's field identity, so it lasts between frames and each
  // monitor has its own. Callers check for null.
  return ui_text_edit_context_stored(&app->widgets, canvas_text_field_id(panel));
}

// A clip that may still be edited: a live text clip off locked tracks.
const Clip* _ct_clip(App_State* app, Clip_Handle h) {
  const Timeline_Document* doc = app->project.timeline;
  const Clip* clip = h ? clip_get(doc, h) : nullptr;
  if (!clip || clip->type != Clip_Type::text || clip_on_locked_track(doc, clip)) return nullptr;
  return clip;
}

// The edit ends; a change made during it becomes one undo step, as long as
// the clip it went into is still there.
void _ct_end(App_State* app, Panel_State_Monitor* s, UI_ID panel) {
  UI_Text_Edit_Context* c = _ct_context(app, panel);
  // Has to be read before canvas_edit_clip is cleared below.
  bool live = clip_get(app->project.timeline, s->canvas_edit_clip) != nullptr;
  if (s->canvas_edit_modified && live) action_checkpoint(app, true, "Edit text clip");
  // The focus is given up only if this field still holds it; when a click has moved it to another
  // widget, that widget keeps it.
  if (app->widgets.input.focus_id == canvas_text_field_id(panel)) app->widgets.input.focus_id = 0;
  if (c) c->was_focused = false;
  s->canvas_edit_clip = 0;
  s->canvas_edit_modified = false;
}

}  // namespace

bool canvas_text_map_make(const Canvas_Box& box, const bool mirror[2], const float layout_size[2], const float r[2],
                          Canvas_Text_Map* out) {
  *out = {};
  // the drawn text keeps one pixel free on either side
  float lw = layout_size[0] + 2, lh = layout_size[1];
  // Both mapping directions rely on these checks, since canvas_text_from_view divides by the scale
  // and by r. The negated comparisons refuse NaN as well.
  if (!(box.size[0] > 0) || !(box.size[1] > 0) || !(lw > 0) || !(lh > 0) || !(r[0] > 0) || !(r[1] > 0)) return false;
  float th = 2 * std::numbers::pi_v<float> * box.rotation;
  out->cos = std::cos(th), out->sin = std::sin(th);
  for (int k = 0; k < 2; k++) {
    out->anchor[k] = box.anchor[k];
    out->size[k] = box.size[k];
    out->anchor_frac[k] = box.anchor_frac[k];
    out->mirror[k] = mirror[k];
    out->r[k] = r[k];
  }
  out->scale[0] = box.size[0] / lw;
  out->scale[1] = box.size[1] / lh;
  return std::isfinite(out->scale[0] + out->scale[1] + out->cos + out->sin);
}

// Goes from layout pixels to the box, flips, turns about the anchor and scales to the view. With a
// scale of 2, layout x 0 is 2 pixels into the box, or 202 when a 204 wide box is flipped. The flip
// comes before the anchor is subtracted because the box's anchor fractions are already mirrored.
void canvas_text_to_view(const Canvas_Text_Map& m, float lx, float ly, float out[2]) {
  float u = (1 + lx) * m.scale[0], v = ly * m.scale[1];
  if (m.mirror[0]) u = m.size[0] - u;
  if (m.mirror[1]) v = m.size[1] - v;
  u -= m.anchor_frac[0] * m.size[0];
  v -= m.anchor_frac[1] * m.size[1];
  out[0] = (m.anchor[0] + m.cos * u - m.sin * v) * m.r[0];
  out[1] = (m.anchor[1] + m.sin * u + m.cos * v) * m.r[1];
}

// Undoes canvas_text_to_view step by step in reverse order, so a change to one must be made in the
// other. In the flipped example, 202 becomes 2 again and then 2 / 2 - 1 = 0. It needs a map for
// which canvas_text_map_make returned true.
void canvas_text_from_view(const Canvas_Text_Map& m, const float view[2], float out[2]) {
  float dx = view[0] / m.r[0] - m.anchor[0], dy = view[1] / m.r[1] - m.anchor[1];
  float u = m.cos * dx + m.sin * dy + m.anchor_frac[0] * m.size[0];
  float v = m.cos * dy - m.sin * dx + m.anchor_frac[1] * m.size[1];
  if (m.mirror[0]) u = m.size[0] - u;
  if (m.mirror[1]) v = m.size[1] - v;
  out[0] = u / m.scale[0] - 1;
  out[1] = v / m.scale[1];
}

void canvas_text_edit_end(App_State* app, Panel_State_Monitor* s, UI_ID panel) {
  if (s->canvas_edit_clip) _ct_end(app, s, panel);
}

UI_ID canvas_text_field_id(UI_ID panel) { return ui_combine_id(ui_combine_id(panel, 0x74657874u), 1); }

void canvas_text_edit_begin(App_State* app, Panel_State_Monitor* s, Clip_Handle h, UI_ID panel) {
  const Clip* clip = _ct_clip(app, h);
  // A locked track or a clip of another type is refused before anything changes, so an edit
  // already running goes on.
  if (!clip) return;
  // The panel has one context, so the edit of another clip must store its undo step before the
  // text is replaced. For the same clip the text would be reloaded and the modified mark dropped,
  // which is why monitor_canvas does not call this for the clip being edited.
  if (s->canvas_edit_clip && s->canvas_edit_clip != h) _ct_end(app, s, panel);
  UI_Text_Edit_Context* c = _ct_context(app, panel);
  if (!c) return;
  std::string_view text = clip_text_get(app->project.timeline, clip);
  ui_text_edit_set_text(c, text.data(), (int64_t)text.size());
  c->caret_time_acc = 0;
  c->scroll_x = c->scroll_y = 0;
  c->vertical_motion = false;
  s->canvas_edit_clip = h;
  s->canvas_edit_modified = false;
  app->widgets.input.focus_id = canvas_text_field_id(panel);
}

void canvas_text_edit(App_State* app, Panel_State_Monitor* s, UI_ID panel, const Monitor_Canvas_View& v) {
  UI_Context* ui = &app->ui;
  Timeline_Document* doc = app->project.timeline;
  const Clip* clip = _ct_clip(app, s->canvas_edit_clip);
  UI_Text_Edit_Context* c = _ct_context(app, panel);
  // The clip is checked again every frame, since it may have been deleted or its track locked
  // during the edit.
  if (!clip || !c || v.frame_size[0] < 1 || v.frame_size[1] < 1) {
    _ct_end(app, s, panel);
    return;
  }
  // The box in view pixels, as the picture shows it.
  int64_t t = doc->playhead.load(std::memory_order_acquire);
  Effect_Transform tr = {};
  // The same neutral Transform the canvas uses for its hit test, so the field lies on the box the
  // user clicked.
  if (!clip_transform_evaluate(doc, clip, t, &tr)) {
    tr.scale[0] = tr.scale[1] = 100;
    tr.anchor[0] = tr.anchor[1] = 50;
  }
  Document_View view = document_view(doc);
  // Without its font the clip cannot be laid out to edit.
  Text_Clip_Context text_context = app_text_clip_context(app, &view);
  std::vector<const Font*> chain;
  if (text_context.services.font_chain)
    text_context.services.font_chain(text_context.services.user, clip->src, clip->stream_index, &chain);
  if (chain.empty()) {
    _ct_end(app, s, panel);
    return;
  }
  Clip_Fit_Rect fit = clip_fit_rect(&view, &app->media_jobs.services, clip, tr, t);
  Canvas_Box box = canvas_box_make(tr, fit, v.frame_size);
  float r[2] = {v.picture_size[0] / v.frame_size[0], v.picture_size[1] / v.frame_size[1]};
  float bounds[4];
  canvas_box_view_bounds(box, r, bounds);
  float x = bounds[0], y = bounds[1], w = bounds[2], h = bounds[3];
  // A picture without size makes r, and with it the bounds, zero and ends the edit here. The code
  // below may then divide by w and h.
  if (!(w > 0) || !(h > 0) || !std::isfinite(x + y + w + h)) {
    _ct_end(app, s, panel);
    return;
  }
  UI_ID id = canvas_text_field_id(panel);
  // The field's block covers the upright bounds, which are larger than the box when the clip is
  // turned; presses are therefore tested against the turned box further down.
  UI_Block* field = ui_widget_block(ui, id, ui_size(UI_Size_Type::pixels, w), ui_size(UI_Size_Type::pixels, h),
                                    ui_block_hittest, UI_Layout_Direction::vertical, 0);
  field->layout.position[0] = {UI_Position_Type::pixel_offset, x, true};
  field->layout.position[1] = {UI_Position_Type::pixel_offset, y, true};
  field->layout.size[0].subpixel = field->layout.size[1].subpixel = true;

  UI_Text_Edit_Args args = {};
  args.id = id;
  args.kind = UI_Text_Field_Kind::text;
  args.flags = ui_field_multi_line;
  args.style = ui_field_style_no_fill;
  args.font = -1;
  args.max_length = CANVAS_TEXT_MAX;
  args.width = w;
  args.height = h;
  args.mirrored[0] = fit.mirror[0];
  args.mirrored[1] = fit.mirror[1];
  ui_parent_push(ui, field);
  UI_Text_Edit_Result res = ui_process_text_edit(&app->widgets, c, args);
  ui_parent_pop(ui);
  // The clip's text is replaced at each change so the picture follows the typing, while the undo
  // step waits for _ct_end.
  if (res.modified) {
    const char* text = ui_text_edit_text_of(c);
    clip_text_set(doc, clip, std::string_view(text, std::strlen(text)));
    doc->timeline_revision++;
    s->canvas_edit_modified = true;
  }
  // Tested after the text was written, so a change made in the frame that loses the focus is kept
  // and counted.
  if (!res.focused) {
    _ct_end(app, s, panel);
    return;
  }
  // The outline, the selection and the blinking caret, turned with the box
  // and placed by the clip's own layout.
  const UI_Widget_Theme& th = *app->ui_style;
  float frame = (float)th.frame_thickness_default;
  UI_Window* window = ui_window_current(ui);
  float dpi = window && window->dpi_scale > 0 ? window->dpi_scale : 1.0f;
  float origin[2] = {x, y}, extent[2] = {w, h};
  auto line = [&](const float a[2], const float b[2], float width, UI_Color color) {
    UI_Free_Shape* shape = ui_free_shape_add(ui, field, UI_Command_Tag::line);
    if (!shape) return;
    shape->size[0] = shape->size[1] = ui_size(UI_Size_Type::fill, 1);
    auto* l = (UI_Command_Line*)shape->variant.record;
    for (int k = 0; k < 2; k++) {
      // Shape coordinates are fractions of the field's block, so view positions are shifted by its
      // origin and divided by its size.
      l->line.position_a[k] = (a[k] - origin[k]) / extent[k];
      l->line.position_b[k] = (b[k] - origin[k]) / extent[k];
    }
    l->line.roundness = width * dpi / 2;
    l->color = color;
  };
  float corners[4][2];
  canvas_box_corners(box, corners);
  for (auto& q : corners) q[0] *= r[0], q[1] *= r[1];
  for (int e = 0; e < 4; e++) line(corners[e], corners[(e + 1) % 4], 1.5f * frame, th.palette.color_frame_highlight);

  // Without a layout the outline is still drawn, but there is nothing to place the selection and
  // caret by.
  const Layout* layout = text_clip_layout(text_context, clip, t);
  Canvas_Text_Map map = {};
  if (layout && canvas_text_map_make(box, fit.mirror, layout->size, r, &map)) {
    // A press or a drag in the turned box puts the caret on the character
    // under the mouse, which the field's own upright layout cannot know.
    float mouse[2] = {ui_mouse_logical(ui, 0) - v.picture_pos[0], ui_mouse_logical(ui, 1) - v.picture_pos[1]};
    float at_frame[2] = {mouse[0] / r[0], mouse[1] / r[1]};
    bool pressed = ui->mouse_buttons.left_pressed && canvas_box_contains(box, at_frame);
    // A press must start inside the turned box, but a drag goes on outside it. While an input
    // method is composing text the two ends of the composition differ, and the caret is left
    // alone.
    if ((pressed || (c->dragging && ui->mouse_buttons.left_down)) && res.composition_lo == res.composition_hi) {
      float l[2];
      canvas_text_from_view(map, mouse, l);
      const char* text = ui_text_edit_text_of(c);
      int64_t at = ui_layout_hit_test(layout, text, (int64_t)std::strlen(text), l[0], l[1]);
      // Entry 0 is the moving end with the caret, entry 1 the fixed end. A plain press sets both
      // and empties the selection; a drag or a Shift press moves only entry 0. The result is
      // updated too, so this frame already draws the new state.
      c->state.selection[0] = at;
      if (pressed && !app->widgets.input.shift) c->state.selection[1] = at;
      res.caret = c->state.selection[0];
      res.selection_lo = std::min(c->state.selection[0], c->state.selection[1]);
      res.selection_hi = std::max(c->state.selection[0], c->state.selection[1]);
    }
    int64_t lo = std::min(res.selection_lo, res.selection_hi), hi = std::max(res.selection_lo, res.selection_hi);
    float rects[64][4];
    int32_t count = lo < hi ? ui_layout_selection_rects(layout, lo, hi, rects, 64) : 0;
    for (int32_t i = 0; i < count; i++) {
      float q[4][2];
      const float lx[4] = {rects[i][0], rects[i][0] + rects[i][2], rects[i][0] + rects[i][2], rects[i][0]};
      const float ly[4] = {rects[i][1], rects[i][1], rects[i][1] + rects[i][3], rects[i][1] + rects[i][3]};
      // Each corner is mapped by itself, because a rectangle of the layout is no longer upright in
      // a turned box.
      for (int k = 0; k < 4; k++) canvas_text_to_view(map, lx[k], ly[k], q[k]);
      // The four corners are drawn as two triangles, 0 1 2 and 0 2 3, which share the diagonal
      // from 0 to 2.
      for (int half = 0; half < 2; half++) {
        UI_Free_Shape* shape = ui_free_shape_add(ui, field, UI_Command_Tag::triangle);
        if (!shape) break;
        shape->size[0] = shape->size[1] = ui_size(UI_Size_Type::fill, 1);
        auto* tri = (UI_Command_Triangle*)shape->variant.record;
        const float* p0 = q[0];
        const float* p1 = q[half == 0 ? 1 : 2];
        const float* p2 = q[half == 0 ? 2 : 3];
        tri->triangle = {{(p0[0] - x) / w, (p0[1] - y) / h}, {(p1[0] - x) / w, (p1[1] - y) / h},
                         {(p2[0] - x) / w, (p2[1] - y) / h}};
        tri->color = CANVAS_TEXT_SELECTION;
      }
    }
    c->caret_time_acc += (int64_t)(app->editor.frame_dt * 1e9);
    // The time is counted in nanoseconds: after 0.7 s the division gives 1, odd, so the caret is
    // hidden; after 1.2 s it gives 2 and the caret is back.
    bool shown = (c->caret_time_acc / CARET_BLINK_NS) % 2 == 0;
    UI_Caret_Position caret = ui_layout_caret_x(layout, res.caret, layout->size[1]);
    float top[2], bottom[2];
    // Both ends of the caret go through the map, so it leans with the text.
    canvas_text_to_view(map, caret.x, caret.line_top, top);
    canvas_text_to_view(map, caret.x, caret.line_top + caret.line_height, bottom);
    line(top, bottom, 1, shown ? 0xFFFFFFFFu : 0xFFFFFF00u);
  }
  // Asks for another frame as long as the edit lasts, so the caret keeps blinking without any
  // input.
  if (app->platform) platform_request_redraw(app->platform);
}
