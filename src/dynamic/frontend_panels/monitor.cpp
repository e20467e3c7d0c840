/*
 * Runs one monitor panel for one frame: it turns mouse input into zoom, pan and tool clicks, then
 * builds the blocks that show the picture. panel_monitor picks the source, measures the viewport,
 * moves the zoom and pan targets, eases the shown values towards them, and lays out blocks only
 * then, so the layout uses this frame's numbers. The zoom lives in the panel's record, the pan in
 * a scroll view state kept under the view block's id. The helpers leave the pan target unclamped,
 * so they must run before the clamp in panel_monitor.
 */
#include "src/dynamic/frontend_panels/monitor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/frontend/menu_items.h"
#include "src/dynamic/frontend_panels/canvas_edit.h"
#include "src/dynamic/frontend_panels/canvas_text.h"
#include "src/dynamic/frontend_panels/player_controls.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/timeline/clip_create.h"

namespace {

// Logical pixels panned per wheel notch at sensitivity 1. With a trackpad the precise share
// applies as well: 100 * 0.2 = 20 per unit of delta.
constexpr float MONITOR_WHEEL_STEP = 100;
constexpr float MONITOR_VIEW_MARGIN = 1;
// Easing covers a share of the remaining distance, so by itself it would only creep up on the
// target. Within these distances the value jumps to it, which also ends the redraw requests.
constexpr float MONITOR_ZOOM_SNAP = 5e-4f;
constexpr float MONITOR_PAN_SNAP = 0.01f;

UI_Size _mon_px(float v) { return ui_size(UI_Size_Type::pixels, v); }
UI_Size _mon_fill() { return ui_size(UI_Size_Type::fill, 1); }

// std::clamp lets a NaN through, so settings, input and stored zoom values pass through here
// before they are used.
float _mon_finite(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// What the view shows: a player's picture (or sound) or the timeline.
struct Monitor_Source {
  Monitor_Player* player;  // null: the timeline
  int32_t slot;            // the player's slot
  // Width divided by height.
  float aspect;
  // True when the controls row is drawn and its height taken off the viewport; false for the
  // timeline and for still images.
  bool controls;
};

// Starts from the timeline's shape and lets a live player override it. A sound-only player thus
// keeps the timeline's aspect, but still gets its controls.
Monitor_Source _mon_source(App_State* app, UI_ID panel) {
  Monitor_Source src = {};
  Monitor_Players* players = &app->monitor_players;
  Monitor_Player* p = monitor_player_find(players, (uint32_t)panel);
  if (p && !media_lookup(&app->media_jobs.services, p->media)) {
    // its media went away: the timeline again
    monitor_player_close(players, (uint32_t)panel);
    p = nullptr;
  }
  const Timeline_Document* t = app->project.timeline;
  float fw = (float)t->master_video_size_x, fh = (float)t->master_video_size_y;
  // A document without a usable size counts as 16:9, which also keeps the division away from zero.
  src.aspect = fw > 0 && fh > 0 ? fw / fh : 16.0f / 9.0f;
  if (!p) return src;
  src.player = p;
  src.slot = (int32_t)(p - players->players);
  if ((p->has_video || p->is_image) && p->target_width > 0 && p->target_height > 0)
    src.aspect = (float)p->target_width / (float)p->target_height;
  src.controls = !p->is_image && (p->has_video || p->has_audio);
  return src;
}

// The wheel over the picture: Shift pans across, Alt (or a trackpad without
// Ctrl) pans down, anything else zooms about the mouse.
void _mon_wheel(App_State* app, UI_ID panel, Panel_State_Monitor* s, UI_Scroll_View_State* scroll,
                const float content[2], const float viewport[2], float margin, float scale) {
  UI_Context* ui = &app->ui;
  UI_Widget_Input& in = app->widgets.input;
  UI_ID area = monitor_block_id(panel, Monitor_Block::area);
  // The wheel is left untouched when the mouse is elsewhere or a modal popup is open, so its
  // deltas remain for other readers.
  if (!ui_mouse_over(ui, area) || in.modal_popup_open) return;
  bool precise = app->input.scroll_precise;
  float step = _mon_finite(app->config.monitor_scroll_sensitivity, 1) * MONITOR_WHEEL_STEP *
               (precise ? MONITOR_PRECISE_PAN : 1);
  float d = _mon_finite(precise ? in.wheel_precise[1] : in.wheel_lines[1], 0);
  if (d != 0) {
    if (in.shift) {
      // The target may leave the valid range here; panel_monitor clamps it later against the
      // content size at the target zoom.
      scroll->target[0] -= d * step;
    } else if (in.alt || (precise && !in.ctrl)) {
      scroll->target[1] -= d * step;
    } else {
      float old = s->view_zoom_target;
      float now = monitor_wheel_zoom(old, d, _mon_finite(app->config.monitor_zoom_sensitivity, 1), precise);
      float pos[2], size[2];
      ui_block_logical_rect(ui, area, pos, size);
      // Zooming moves both axes, since the point under the mouse has to be kept across and down.
      // The mouse is taken relative to the area block, the same origin the content offset uses.
      for (int a = 0; a < 2; a++) {
        float m = ui_mouse_logical(ui, a) - pos[a];
        float o = monitor_content_offset(content[a], viewport[a], scroll->offset[a], scale);
        scroll->target[a] = monitor_zoom_pan(now / old, m, margin, o);
      }
      s->view_zoom_target = now;
    }
    // Zeroing the deltas marks them as used, so code that reads the same input later in the frame
    // does not scroll as well.
    in.wheel_lines[1] = in.wheel_precise[1] = 0;
    if (app->platform) platform_request_redraw(app->platform);
  }
  float dx = _mon_finite(precise ? in.wheel_precise[0] : in.wheel_lines[0], 0);
  if (dx != 0) {
    scroll->target[0] -= dx * step;
    in.wheel_lines[0] = in.wheel_precise[0] = 0;
  }
}

// A pan starts only with a press over the picture area, but then goes on until the button is
// released, even when the mouse has left the area.
void _mon_middle_pan(App_State* app, UI_ID panel, Panel_State_Monitor* s, UI_Scroll_View_State* scroll, float scale) {
  UI_Context* ui = &app->ui;
  bool held = app->input.keys[(int)Key::mouse_m].state & KEY_STATE_DOWN;
  if (app->widgets.input.middle_pressed && ui_mouse_over(ui, monitor_block_id(panel, Monitor_Block::area)))
    s->middle_pan_active = true;
  if (!held) s->middle_pan_active = false;
  if (!s->middle_pan_active) return;
  // Mouse movement is in device pixels and the pan in logical ones: at scale 2, a move of 80
  // device pixels pans by 40. Subtracting makes the picture follow the hand.
  for (int a = 0; a < 2; a++) scroll->target[a] -= (float)app->input.mouse_delta_px[a] / scale;
  // A left-button drag that has already asked for its own cursor keeps it.
  if (!(ui->mouse_buttons.left_down && ui->cursor_requested != UI_Cursor::arrow))
    ui_request_cursor(ui, UI_Cursor::closed_hand);
}

// The picture: the timeline's composition, or the player's frame; black
// while there is none.
void _mon_image(App_State* app, UI_ID panel, const Monitor_Source& src) {
  UI_Context* ui = &app->ui;
  UI_Block* image = ui_widget_block(ui, monitor_block_id(panel, Monitor_Block::image), _mon_fill(), _mon_fill(),
                                    ui_block_hittest, UI_Layout_Direction::vertical, 0xFFFFFFFFu);
  GFX_Texture texture = GFX_TEXTURE_NONE;
  if (!src.player) {
    texture = app->composition_target_published;
  } else if (src.player->has_frame && src.slot < 8) {
    texture = src.player->target;
    app->render_parameters.ui_textures[src.slot] = texture;
  }
  if (texture == GFX_TEXTURE_NONE) {
    image->style.colors[(int)UI_Color_Type::fill] = 0x000000FFu;
    return;
  }
  // The block carries just the low 16 bits of the texture handle.
  image->texture_id = (int32_t)((uint32_t)texture & 0xFFFFu);
}

// The add-text and add-colour tools over the timeline's picture: a preview
// under the mouse, and a click that makes the clip at the playhead. True
// when this frame's press made a clip.
bool _mon_tools(App_State* app, UI_ID panel, Panel_State_Monitor* s, const Monitor_Canvas_View& v) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  const Timeline_Hold_Modes& holds = app->editor.hold_modes;
  // The text tool is active while armed or while its hold flag is set, and wins over colour when
  // both apply. Colour has no armed state here.
  bool text = s->text_tool_armed || holds.text;
  bool colour = !text && holds.color;
  // Escape counts only for the monitor that is hovered or focused. It is consumed so that it does
  // nothing else, and the tools are worked out again because a hold flag can outlast the
  // disarming.
  if (s->text_tool_armed && (v.hovered || app->editor.focused_panel == (Panel_Handle)panel) &&
      ui_key_went_down(&app->widgets, Key::esc)) {
    ui_key_consume(&app->widgets, Key::esc);
    s->text_tool_armed = false;
    text = holds.text;
    colour = !text && holds.color;
  }
  if (!text && !colour) return false;
  // Guards the divisions below. The negated comparisons also reject a NaN size, which a plain `<=
  // 0` would let through.
  if (v.frame_size[0] < 1 || v.frame_size[1] < 1 || !(v.picture_size[0] > 0) || !(v.picture_size[1] > 0)) return false;
  float mouse[2] = {ui_mouse_logical(ui, 0), ui_mouse_logical(ui, 1)};
  float rel[2], at[2];
  bool inside = v.hovered;
  for (int k = 0; k < 2; k++) {
    rel[k] = mouse[k] - v.picture_pos[k];
    // Screen position to frame pixels: 240 into a picture drawn 960 wide for a 1920 wide frame
    // gives 240 / 960 * 1920 = 480.
    at[k] = rel[k] / v.picture_size[k] * v.frame_size[k];
    inside = inside && rel[k] >= 0 && rel[k] <= v.picture_size[k];
  }
  if (v.hovered && !(ui->mouse_buttons.left_down && ui->cursor_requested != UI_Cursor::arrow))
    ui_request_cursor(ui, text ? UI_Cursor::ibeam : UI_Cursor::hand_point);
  if (!inside) return false;

  float frame = (float)th.frame_thickness_default;
  UI_Block* ghost = nullptr;
  if (text) {
    float size[2];
    monitor_text_ghost_size(app, size);
    // The text is measured in frame pixels, so the preview shrinks or grows with the picture: a
    // 400 wide text in a 1920 frame drawn 960 wide shows 200 wide.
    float w = size[0] * v.picture_size[0] / v.frame_size[0], h = size[1] * v.picture_size[1] / v.frame_size[1];
    ghost = ui_widget_block(ui, monitor_block_id(panel, Monitor_Block::tool_ghost), _mon_px(w), _mon_px(h), 0,
                            UI_Layout_Direction::vertical, 0);
    ghost->layout.position[0] = {UI_Position_Type::pixel_offset, rel[0] - w / 2, true};
    ghost->layout.position[1] = {UI_Position_Type::pixel_offset, rel[1] - h / 2, true};
    for (UI_Half& r : ghost->style.corner_roundness) r = 2.0f;
  } else {
    ghost = ui_widget_block(ui, monitor_block_id(panel, Monitor_Block::tool_ghost), _mon_px(v.picture_size[0]),
                            _mon_px(v.picture_size[1]), 0, UI_Layout_Direction::vertical, th.palette.color_ghost);
    ghost->layout.position[0] = ghost->layout.position[1] = {UI_Position_Type::pixel_offset, 0, true};
  }
  ghost->layout.size[0].subpixel = ghost->layout.size[1].subpixel = true;
  ghost->style.colors[(int)UI_Color_Type::frame] = th.palette.color_ghost_frame;
  ghost->style.frame_thickness = (int32_t)frame;

  // Acts on the frame of the press alone, so holding the button makes one clip. The armed text
  // tool is used up by that click, whether or not a clip results.
  if (!ui->mouse_buttons.left_pressed) return false;
  s->text_tool_armed = false;
  // the text lands where it was clicked; a colour clip fills the frame
  return action_add_generated_clip(app, text, text ? at : nullptr) != 0;
}

}  // namespace

void monitor_text_ghost_size(App_State* app, float out[2]) {
  Text_Clip_Style style = text_clip_default_style(app->project.timeline);
  // A missing, negative or non-finite text size is measured as 1.
  float size = std::isfinite(style.style.size) && style.style.size > 0 ? style.style.size : 1;
  const char* words = "your text here";
  ui_text_width(&app->ui, app->ui_style->fonts[(int)UI_Font_Style::regular], words, (int64_t)std::strlen(words), size, out);
  // A style with a fixed box width shows that width instead of the measured one; the height stays
  // as measured. The minimums below keep the preview visible.
  if (style.style.box_size[0] > 0) out[0] = style.style.box_size[0];
  out[0] = std::max(out[0] + 2, 2.0f);
  out[1] = std::max(out[1], 1.0f);
}

// At scale 1.25 with a frame of 1: round(20) + round(1.25) = 21 device pixels, or 16.8 logical.
float monitor_gutter(float scale, float frame_thickness) {
  if (!(scale > 0)) scale = 1;
  return (std::round(MONITOR_SCROLL_BAR * scale) + std::round(frame_thickness * scale)) / scale;
}

void monitor_fit(const float area[2], float aspect, float scale, float frame_thickness, float out[2]) {
  if (!(scale > 0)) scale = 1;
  if (!(aspect > 0) || !std::isfinite(aspect)) aspect = 1;
  float frame = 2 * std::ceil(frame_thickness * scale) / scale;
  // At least one device pixel remains on each side, so the ratio below never divides by zero, even
  // in a collapsed panel.
  float w = std::max(area[0] - frame, 1 / scale), h = std::max(area[1] - frame, 1 / scale);
  // The side that runs out first fills the area and the other follows from the aspect. An area of
  // 802 x 602 with frame 1 at scale 1 leaves 800 x 600; for 16:9 the width limits, giving 800 x
  // 450.
  if (w / h > aspect) {
    out[1] = h;
    out[0] = std::max(std::round(h * aspect * scale), 1.0f) / scale;
  } else {
    out[0] = w;
    out[1] = std::max(std::round(w / aspect * scale), 1.0f) / scale;
  }
}

bool monitor_needs_refit(const float fitted[2], float target, float aspect) {
  // The negated test catches a zeroed or NaN height and protects the division below, so it has to
  // come first.
  if (target <= 1 || !(fitted[1] > 0)) return true;
  return std::fabs(fitted[0] / fitted[1] - aspect) > 1e-4f;
}

float monitor_wheel_zoom(float target, float d, float sensitivity, bool precise) {
  float k = precise ? MONITOR_PRECISE_ZOOM : 1;
  // Steps multiply, so a notch in and a notch out cancel unless the clamp cuts one short. From 1,
  // two notches give 1.33 and then about 1.77, and the tenth reaches the limit of 16.
  float now = target * std::pow(MONITOR_ZOOM_STEP, k * d * sensitivity);
  // An extreme delta or sensitivity can overflow the power; the old target then stands.
  if (!std::isfinite(now)) now = target;
  return std::clamp(now, 1.0f, MONITOR_ZOOM_MAX);
}

float monitor_zoom_pan(float ratio, float mouse, float margin, float offset) {
  // With margin 0, content at offset 0 and the mouse at 100, a ratio of 1.33 moves the point under
  // the mouse to 133, so the pan must be 33 to bring it back to 100.
  return margin + ratio * (mouse - (margin + offset)) - mouse;
}

float monitor_pan_clamp(float pan, float content, float viewport) {
  if (!std::isfinite(pan)) return 0;
  // Content 1000 wide in a viewport of 800 can pan from 0 to 200. Content that fits has the empty
  // range 0 to 0.
  return std::clamp(pan, 0.0f, std::max(content - viewport, 0.0f));
}

float monitor_content_offset(float content, float viewport, float pan, float scale) {
  if (!(scale > 0)) scale = 1;
  // The half-pixel tolerance matches the scroll bar test in panel_monitor, so content without a
  // bar is centred and content with one is panned.
  if (content <= viewport + 0.5f) return std::round((viewport - content) / 2 * scale) / scale;
  return -pan;
}

float monitor_ease(float value, float target, float a, float snap) {
  // A broken value is replaced by the target rather than eased, since NaN would otherwise persist
  // through every later step.
  if (std::fabs(target - value) <= snap || !std::isfinite(value)) return target;
  // From 1 to 2 with a share of 0.25 the steps are 1.25, then 1.4375: fast at first, slowing near
  // the end.
  return value + a * (target - value);
}

UI_ID monitor_block_id(UI_ID panel, Monitor_Block block) {
  // The panel's id goes in first, so the same block in two monitors gets two identities.
  return ui_combine_id(ui_combine_id(panel, 0x6d6f6e69u), (UI_ID)block);
}

void panel_monitor(App_State* app, UI_ID panel, Panel_State_Monitor* s, float width, float height) {
  UI_Context* ui = &app->ui;
  UI_Widgets* w = &app->widgets;
  const UI_Widget_Theme& th = *app->ui_style;
  const UI_Theme_Palette& p = th.palette;
  Editor_State* e = &app->editor;
  Panel_Handle handle = (Panel_Handle)panel;

  // A media the Media panel asked this monitor to show (a double click or a drop).
  Media_Panel_Shared* media = &e->media_panel;
  // Taken before the source is looked up, so the new media already shows this frame. Zeroing the
  // request makes it happen once.
  if (media->monitor_open_panel != 0 && media->monitor_open_panel == (uint32_t)handle) {
    monitor_player_open(&app->monitor_players, (uint32_t)panel, media->monitor_open_media, media->monitor_open_stream);
    media->monitor_open_panel = 0;
  }

  Monitor_Source src = _mon_source(app, panel);
  if (e->focused_panel == handle) e->last_active_monitor = handle;
  // The flag is raised but not lowered here, so a monitor showing a player does not undo what
  // another one set. A player's picture has no clips to edit, so text editing on the canvas ends.
  if (!src.player) e->monitor_shows_timeline = true;
  else canvas_text_edit_end(app, s, panel);

  UI_Window* window = ui_window_current(ui);
  float scale = window && window->dpi_scale > 0 ? window->dpi_scale : 1.0f;
  float t = (float)th.frame_thickness_default;
  float g = monitor_gutter(scale, t);
  // Rounded up to whole device pixels in the same way as in monitor_fit, so the fitted picture
  // plus its frame fills the viewport exactly on the limiting side.
  float frame = std::ceil(t * scale) / scale;

  // The picture area: what is left of the body after the margins, the
  // gutters and the controls row, on whole device pixels.
  constexpr float ROOT_MARGIN = 2;
  // Everything is counted on both sides. At scale 1 with a frame of 1 the gutter is 17, so the
  // inset is 4 + 2 + 34 = 40, and a body 840 wide leaves 800 for the picture.
  float inset = 2 * ROOT_MARGIN + 2 * MONITOR_VIEW_MARGIN + 2 * g;
  float viewport[2] = {width - inset, height - inset - (src.controls ? MONITOR_CONTROLS_HEIGHT : 0)};
  for (float& v : viewport) v = std::max(std::floor(_mon_finite(v, 0) * scale), 1.0f) / scale;

  // Zoom and pan.
  s->view_zoom_target = std::clamp(_mon_finite(s->view_zoom_target, 1), 1.0f, MONITOR_ZOOM_MAX);
  // A zeroed record starts at zoom 1 through these two lines.
  s->view_zoom = std::max(_mon_finite(s->view_zoom, 1), 1.0f);
  float fit[2];
  monitor_fit(viewport, src.aspect, scale, t, fit);
  if (monitor_needs_refit(s->view_fitted_size, s->view_zoom_target, src.aspect)) {
    s->view_fitted_size[0] = fit[0];
    s->view_fitted_size[1] = fit[1];
  }
  UI_ID view_id = monitor_block_id(panel, Monitor_Block::view);
  auto* scroll = (UI_Scroll_View_State*)ui_memory_get(w, view_id, sizeof(UI_Scroll_View_State));
  // Leaves before any block is pushed, so the parent stack stays balanced.
  if (!scroll) return;
  // When the panel is resized while zoomed in, half of the change goes into the pan so the same
  // point stays in the middle. From 800 to 600 the pan grows by 100: the centre was pan + 400 and
  // is now pan + 100 + 300. The first frame has no earlier size and is skipped.
  if (s->view_zoom_target > 1 && s->viewport_size[0] > 0) {
    for (int a = 0; a < 2; a++) {
      float shift = (s->viewport_size[a] - viewport[a]) / 2;
      scroll->offset[a] += shift;
      scroll->target[a] += shift;
    }
  }
  s->viewport_size[0] = viewport[0];
  s->viewport_size[1] = viewport[1];
  float content[2];
  for (int a = 0; a < 2; a++) content[a] = s->view_fitted_size[a] * s->view_zoom + 2 * frame;
  _mon_wheel(app, panel, s, scroll, content, viewport, frame, scale);
  // The wheel may just have brought the target back to 1, so the fitted size is taken from the
  // current viewport again.
  if (s->view_zoom_target <= 1) {
    s->view_fitted_size[0] = fit[0];
    s->view_fitted_size[1] = fit[1];
  }
  _mon_middle_pan(app, panel, s, scroll, scale);
  float target_content[2];
  for (int a = 0; a < 2; a++) {
    // The target pan is limited by the size at the target zoom. Against the shown size, a zoom
    // towards the mouse would be cut short while the picture is still small.
    target_content[a] = s->view_fitted_size[a] * s->view_zoom_target + 2 * frame;
    scroll->target[a] = monitor_pan_clamp(scroll->target[a], target_content[a], viewport[a]);
  }
  float c = app->animations_enabled ? th.animation_time : 0;
  // A frame lasting a fifth of the animation time covers 0.2 of the remaining distance. With
  // animations off the share is 1 and values move to their targets at once.
  float a = c > 0 ? std::clamp((float)e->frame_dt / c, 0.0f, 1.0f) : 1;
  s->view_zoom = monitor_ease(s->view_zoom, s->view_zoom_target, a, MONITOR_ZOOM_SNAP);
  for (int k = 0; k < 2; k++) {
    // The content size has to follow the zoom step just made, as the offset clamp, the scroll bars
    // and the layout below all use it.
    content[k] = s->view_fitted_size[k] * s->view_zoom + 2 * frame;
    // A middle drag skips the easing so that the picture sticks to the mouse.
    scroll->offset[k] = s->middle_pan_active ? scroll->target[k]
                                             : monitor_ease(scroll->offset[k], scroll->target[k], a, MONITOR_PAN_SNAP);
    scroll->offset[k] = monitor_pan_clamp(scroll->offset[k], content[k], viewport[k]);
  }
  bool moving = s->view_zoom != s->view_zoom_target || scroll->offset[0] != scroll->target[0] ||
                scroll->offset[1] != scroll->target[1];
  if (moving && app->platform) platform_request_redraw(app->platform);
  UI_ID bars[2] = {ui_scroll_bar_id(view_id, 0), ui_scroll_bar_id(view_id, 1)};
  bool bar[2] = {content[0] > viewport[0] + 0.5f, content[1] > viewport[1] + 0.5f};
  for (int k = 0; k < 2; k++) {
    if (!bar[k]) continue;
    ui_hover_press_offset(w, k, bars[k], scroll, viewport[k], content[k]);
    // While a bar is dragged the offset leads and the target copies it; otherwise the next frame's
    // easing would pull the picture back.
    if (scroll->dragging[k]) scroll->target[k] = scroll->offset[k];
  }
  float offset[2];
  for (int k = 0; k < 2; k++) offset[k] = monitor_content_offset(content[k], viewport[k], scroll->offset[k], scale);

  // Media dragged over this monitor (the root hovered last frame) make it
  // the drop target; the target is given up once the mouse leaves.
  UI_ID root_id = monitor_block_id(panel, Monitor_Block::root);
  // Only this monitor's own claim is dropped, so another monitor's stays. It is claimed again
  // below if the drag is still over the root.
  if (media->monitor_drop_panel == (uint32_t)handle) media->monitor_drop_panel = 0;
  bool media_dragged = false;
  // A drag holding nothing but fonts does not count; one other item is enough.
  for (const Media_Drag_Item& item : media->drag_items) media_dragged = media_dragged || !item.font;
  bool dragging = app->input_app.os_drag_active || (media->drag_active && media_dragged);
  if (dragging && ui_mouse_over(ui, root_id)) media->monitor_drop_panel = (uint32_t)handle;
  bool drop_target = media->monitor_drop_panel == (uint32_t)handle;

  // Blocks.
  UI_Block* root = ui_widget_block(ui, root_id, _mon_fill(), _mon_fill(), ui_block_hittest,
                                   UI_Layout_Direction::vertical, 0);
  panel_row_style_make(app, root, e->focused_panel == handle);
  root->layout.align[0] = root->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, root);
  UI_Block* view = ui_widget_block(ui, view_id, _mon_fill(), _mon_fill(), 0, UI_Layout_Direction::vertical, 0);
  view->layout.align[0] = view->layout.align[1] = UI_Align::center;
  view->layout.margin[0] = view->layout.margin[1] = MONITOR_VIEW_MARGIN;
  ui_parent_push(ui, view);
  // Gutters are reserved on all four sides whether or not a bar shows, so the picture stays
  // centred and does not jump when a bar appears.
  ui_widget_block(ui, 0, _mon_fill(), _mon_px(g), 0, UI_Layout_Direction::horizontal, 0);
  UI_Block* middle = ui_widget_block(ui, 0, _mon_fill(), _mon_px(viewport[1]), 0, UI_Layout_Direction::horizontal, 0);
  ui_parent_push(ui, middle);
  ui_widget_block(ui, 0, _mon_px(g), _mon_fill(), 0, UI_Layout_Direction::vertical, 0);
  UI_Block* area = ui_widget_block(ui, monitor_block_id(panel, Monitor_Block::area), _mon_px(viewport[0]),
                                   _mon_px(viewport[1]), ui_block_hittest | ui_block_clip_children,
                                   UI_Layout_Direction::vertical, 0);
  ui_parent_push(ui, area);
  UI_Block* box = ui_widget_block(ui, monitor_block_id(panel, Monitor_Block::content), _mon_px(content[0]),
                                  _mon_px(content[1]), 0, UI_Layout_Direction::vertical, 0x000000FFu);
  for (int k = 0; k < 2; k++) {
    box->layout.size[k].subpixel = true;
    box->layout.position[k] = {UI_Position_Type::pixel_offset, offset[k], true};
  }
  // The margin keeps the picture inside the frame drawn around it, matching the 2 * frame added to
  // the content size.
  box->layout.margin[0] = box->layout.margin[1] = frame;
  box->style.frame_thickness = (int32_t)t;
  box->style.colors[(int)UI_Color_Type::frame] = drop_target ? p.color_accent : ui_color_alpha_scaled(p.color_text_0, 0.3f);
  ui_parent_push(ui, box);
  _mon_image(app, panel, src);

  // Where the picture lies in the window (last frame's place, as the input
  // of this frame saw it) and the mouse in frame pixels.
  UI_ID image_id = monitor_block_id(panel, Monitor_Block::image);
  float pic_pos[2], pic_size[2];
  ui_block_logical_rect(ui, image_id, pic_pos, pic_size);
  const Timeline_Document* doc = app->project.timeline;
  float frame_size[2] = {(float)doc->master_video_size_x, (float)doc->master_video_size_y};
  if (src.player) frame_size[0] = (float)src.player->target_width, frame_size[1] = (float)src.player->target_height;
  bool hovered = ui->hot_id == image_id || ui_mouse_over(ui, image_id);
  for (int k = 0; k < 2; k++) {
    double rel = pic_size[k] > 0 ? (ui_mouse_logical(ui, k) - pic_pos[k]) / pic_size[k] : 0.0;
    double v = rel * frame_size[k];
    // Rounding down keeps positions left of or above the picture negative: -19.2 becomes -20. The
    // clamp comes before the cast because converting a double outside the integer's range is
    // undefined.
    e->monitor_pixel_readout[k] = std::isfinite(v) ? (int64_t)std::floor(std::clamp(v, -1e15, 1e15)) : 0;
  }
  if (hovered) e->status_hint_mode = 5;
  if (!src.player) {
    Monitor_Canvas_View cv = {};
    for (int k = 0; k < 2; k++) {
      cv.picture_pos[k] = pic_pos[k];
      cv.picture_size[k] = pic_size[k];
      cv.frame_size[k] = frame_size[k];
    }
    cv.hovered = hovered;
    // The tools run before the canvas so that the view handed to it already says whether this
    // press made a clip.
    cv.clip_added = _mon_tools(app, panel, s, cv);
    monitor_canvas(app, panel, s, cv);
    if (s->canvas_edit_clip) canvas_text_edit(app, s, panel, cv);
    if (hovered) {
      // the crosshair at the mouse
      UI_Color cross = 0xFFFFFF19u;
      // The first pass makes the horizontal line at the mouse's height, the second the vertical
      // one.
      for (int k = 0; k < 2; k++) {
        UI_Block* line = ui_widget_block(ui, 0, k == 0 ? _mon_fill() : _mon_px(1), k == 0 ? _mon_px(1) : _mon_fill(), 0,
                                         UI_Layout_Direction::vertical, cross);
        line->layout.position[0] = {UI_Position_Type::pixel_offset, k == 0 ? 0 : ui_mouse_logical(ui, 0) - pic_pos[0], true};
        line->layout.position[1] = {UI_Position_Type::pixel_offset, k == 0 ? ui_mouse_logical(ui, 1) - pic_pos[1] : 0, true};
      }
    }
  }
  ui_parent_pop(ui);  // box
  ui_parent_pop(ui);  // area
  UI_Block* right = ui_widget_block(ui, 0, _mon_px(g), _mon_fill(), 0, UI_Layout_Direction::vertical, 0);
  if (bar[1]) {
    ui_parent_push(ui, right);
    ui_scroll_axis(w, 1, bars[1], scroll, MONITOR_SCROLL_BAR, viewport[1], content[1]);
    ui_parent_pop(ui);
  }
  ui_parent_pop(ui);  // middle
  UI_Block* bottom = ui_widget_block(ui, 0, _mon_fill(), _mon_px(g), 0, UI_Layout_Direction::horizontal, 0);
  if (bar[0]) {
    ui_parent_push(ui, bottom);
    // Spacers as wide as the side gutters line the track up with the picture area.
    ui_widget_block(ui, 0, _mon_px(g), _mon_fill(), 0, UI_Layout_Direction::horizontal, 0);
    UI_Block* track = ui_widget_block(ui, 0, _mon_px(viewport[0]), _mon_fill(), 0, UI_Layout_Direction::vertical, 0);
    ui_parent_push(ui, track);
    ui_scroll_axis(w, 0, bars[0], scroll, MONITOR_SCROLL_BAR, viewport[0], content[0]);
    ui_parent_pop(ui);
    ui_widget_block(ui, 0, _mon_px(g), _mon_fill(), 0, UI_Layout_Direction::horizontal, 0);
    ui_parent_pop(ui);
  }
  if (src.controls) monitor_player_controls(app, panel, src.player);
  ui_parent_pop(ui);  // view
  ui_parent_pop(ui);  // root

  // A drag lives from a left press to the release.
  if (!ui->mouse_buttons.left_down) {
    s->handle = 0;
    s->is_dragging = s->box_resize = false;
    s->move_axis = Move_Axis::free;
    e->monitor_drag_clip = 0;
  }
}
