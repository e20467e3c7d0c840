#include "src/dynamic/frontend_panels/canvas_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "lib/ui/widgets/text_field.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/effects/effect_evaluate.h"
#include "src/dynamic/main.h"
#include "src/dynamic/playback/geometry.h"

namespace {

constexpr int64_t CANVAS_TEXT_MAX = 65535;
constexpr int64_t CARET_BLINK_NS = 500'000'000;

UI_Text_Edit_Context* _ct_context(App_State* app, UI_ID panel) {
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
  bool live = clip_get(app->project.timeline, s->canvas_edit_clip) != nullptr;
  if (s->canvas_edit_modified && live) action_checkpoint(app, true, "Edit text clip");
  if (app->widgets.input.focus_id == canvas_text_field_id(panel)) app->widgets.input.focus_id = 0;
  if (c) c->was_focused = false;
  s->canvas_edit_clip = 0;
  s->canvas_edit_modified = false;
}

}  // namespace

void canvas_text_edit_end(App_State* app, Panel_State_Monitor* s, UI_ID panel) {
  if (s->canvas_edit_clip) _ct_end(app, s, panel);
}

UI_ID canvas_text_field_id(UI_ID panel) { return ui_combine_id(ui_combine_id(panel, 0x74657874u), 1); }

void canvas_text_edit_begin(App_State* app, Panel_State_Monitor* s, Clip_Handle h, UI_ID panel) {
  const Clip* clip = _ct_clip(app, h);
  if (!clip) return;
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
  if (!clip || !c || v.frame_size[0] < 1 || v.frame_size[1] < 1) {
    _ct_end(app, s, panel);
    return;
  }
  // The box in view pixels, as the picture shows it.
  int64_t t = doc->playhead.load(std::memory_order_acquire);
  Effect_Transform tr = {};
  if (!clip_transform_evaluate(doc, clip, t, &tr)) {
    tr.scale[0] = tr.scale[1] = 100;
    tr.anchor[0] = tr.anchor[1] = 50;
  }
  Document_View view = document_view(doc);
  Clip_Fit_Rect fit = clip_fit_rect(&view, &app->media_jobs.services, clip, tr, t);
  Canvas_Box box = canvas_box_make(tr, fit, v.frame_size);
  float r[2] = {v.picture_size[0] / v.frame_size[0], v.picture_size[1] / v.frame_size[1]};
  float bounds[4];
  canvas_box_view_bounds(box, r, bounds);
  float x = bounds[0], y = bounds[1], w = bounds[2], h = bounds[3];
  if (!(w > 0) || !(h > 0) || !std::isfinite(x + y + w + h)) {
    _ct_end(app, s, panel);
    return;
  }
  UI_ID id = canvas_text_field_id(panel);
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
  if (res.modified) {
    const char* text = ui_text_edit_text_of(c);
    clip_text_set(doc, clip, std::string_view(text, std::strlen(text)));
    doc->timeline_revision++;
    s->canvas_edit_modified = true;
  }
  if (!res.focused) {
    _ct_end(app, s, panel);
    return;
  }
  // The outline and the blinking caret.
  const UI_Widget_Theme& th = *app->ui_style;
  field->style.frame_thickness = th.frame_thickness_default;
  field->style.colors[(int)UI_Color_Type::frame] = th.palette.color_frame_highlight;
  c->caret_time_acc += (int64_t)(app->editor.frame_dt * 1e9);
  bool shown = (c->caret_time_acc / CARET_BLINK_NS) % 2 == 0;
  if (c->layout) {
    UI_Caret_Position caret = ui_layout_caret_x(c->layout, res.caret, th.font_size_default);
    float k = r[0] * std::fabs(tr.scale[0]) / 100;
    UI_Block* line = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, 1),
                                     ui_size(UI_Size_Type::pixels, std::max(caret.line_height * k, 1.0f)), 0,
                                     UI_Layout_Direction::vertical, shown ? 0xFFFFFFFFu : 0xFFFFFF00u);
    line->layout.position[0] = {UI_Position_Type::pixel_offset, x + std::clamp(caret.x * k, 0.0f, w), true};
    line->layout.position[1] = {UI_Position_Type::pixel_offset, y + std::clamp(caret.line_top * k, 0.0f, h), true};
  }
  if (app->platform) platform_request_redraw(app->platform);
}
