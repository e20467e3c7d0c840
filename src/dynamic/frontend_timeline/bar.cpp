/*
 * Builds the strip with the playhead time, the speed and the playback buttons, and turns its
 * clicks into actions. timeline_bar copies what the strip shows out of App_State into a
 * Timeline_Bar_Input, timeline_bar_build lays out the blocks and reports clicks in a
 * Timeline_Bar_Result, and timeline_bar then acts on them, so the builder itself changes no
 * project or playback state. The layout hangs on the UI's parent stack: what is pushed must be
 * popped in reverse order, and a group begun with _bar_group_begin is popped by its caller.
 */
#include "src/dynamic/frontend_timeline/bar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>

#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/frontend_timeline/draw_context.h"
#include "src/dynamic/frontend_timeline/place.h"
#include "src/dynamic/frontend_timeline/ruler.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/frame_rate.h"
#include "src/dynamic/translate.h"

namespace {

// Part numbers that timeline_part_id takes along with the panel's id. Groups and buttons have one
// number per kind and differ by an extra index, so the numbers here must stay distinct.
constexpr uint32_t BAR_ROW = 0x7ba40001u;
constexpr uint32_t BAR_TIME = 0x7ba40002u;
constexpr uint32_t BAR_SPEED = 0x7ba40003u;
constexpr uint32_t BAR_GROUP = 0x7ba40010u;
constexpr uint32_t BAR_RECORD = 0x7ba40004u;
constexpr uint32_t BAR_RECORD_DOT = 0x7ba40005u;
constexpr uint32_t BAR_BUTTON = 0x7ba40020u;
constexpr float BAR_TIME_SIZE = 20;  // the large font metric, less one
// Folding measures this fixed text, not the live read-out, so a change of speed does not move the
// widths at which groups fold.
constexpr const char* BAR_SPEED_SAMPLE = "\xC3\x97 -8.00";

UI_Block* _bar_space(UI_Context* ui, float width) {
  return ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, width), ui_size(UI_Size_Type::pixels, 1), 0,
                         UI_Layout_Direction::horizontal, 0);
}

// A group that follows its content's width, or shuts to nothing when
// folded; it slides between the two.
UI_Block* _bar_group_begin(UI_Widgets* w, UI_ID id, bool folded) {
  UI_Context* ui = w->ui;
  // Folding only sets the width to 0. The caller still builds the content, and the clip flag cuts
  // off what sticks out while the width slides.
  UI_Block* g = ui_widget_block(ui, id, folded ? ui_size(UI_Size_Type::pixels, 0) : ui_size(UI_Size_Type::children, 0),
                                ui_size(UI_Size_Type::children, 0), ui_block_clip_children,
                                UI_Layout_Direction::horizontal, 0);
  g->layout.align[1] = UI_Align::center;
  g->style.animation_flags = ui_animate_size_x;
  g->style.animation_alphas[ui_alpha_size_x] = w->theme.animation_half_lives[1];
  // Stays pushed on return: blocks made next land in the group until the caller pops it once.
  ui_parent_push(ui, g);
  return g;
}

bool _bar_button(UI_Widgets* w, UI_ID id, UI_Button_Glyph glyph, UI_Icon icon, UI_Color color, const char* hint) {
  UI_Button_Args a = {};
  a.id = id;
  a.flat = true;
  a.width = 20;
  a.height = 18;
  a.font_size = 18;
  for (float& c : a.corners) c = -1;
  a.glyph = glyph;
  a.icon = icon;
  a.text_color = color;
  a.hint = hint;
  return ui_button_standard(w, a);
}

}  // namespace

UI_ID timeline_bar_id(UI_ID panel) { return timeline_part_id(panel, BAR_ROW); }
UI_ID timeline_bar_time_id(UI_ID panel) { return timeline_part_id(panel, BAR_TIME); }
UI_ID timeline_bar_speed_id(UI_ID panel) { return timeline_part_id(panel, BAR_SPEED); }
UI_ID timeline_bar_group_id(UI_ID panel, Timeline_Bar_Group group) {
  return timeline_part_id(panel, BAR_GROUP, (uint32_t)group);
}
UI_ID timeline_bar_record_id(UI_ID panel) { return timeline_part_id(panel, BAR_RECORD); }
UI_ID timeline_bar_record_dot_id(UI_ID panel) { return timeline_part_id(panel, BAR_RECORD_DOT); }
UI_ID timeline_bar_button_id(UI_ID panel, int32_t button) { return timeline_part_id(panel, BAR_BUTTON, (uint32_t)button); }

// The limits come from the widths laid out in timeline_bar_build. With everything open the fixed
// parts take 146 points besides the two texts, so speed folds 10 points before they run out.
// Without speed 136 remain, without transport and end 70, without record 50, each with some room
// to spare. With a time of 80 and a sample of 50, speed folds below 286, transport and end below
// 226, record below 180 and the toggle below 155. A change to a gap or a button width needs these
// numbers checked again.
bool timeline_bar_group_folded(Timeline_Bar_Group group, float width, float time_width, float speed_width) {
  switch (group) {
    case Timeline_Bar_Group::speed: return width < time_width + speed_width + 156;
    case Timeline_Bar_Group::record: return width < time_width + 100;
    case Timeline_Bar_Group::transport:
    case Timeline_Bar_Group::end: return width < time_width + 146;
    case Timeline_Bar_Group::return_toggle: return width < time_width + 75;
  }
  return false;
}

Timeline_Bar_Result timeline_bar_build(UI_Widgets* w, UI_ID panel, const Timeline_Bar_Input& in) {
  UI_Context* ui = w->ui;
  ui_widget_half_lives(w);
  const UI_Widget_Theme& t = w->theme;
  const float R = TIMELINE_RULER_HEIGHT;
  Timeline_Bar_Result result = {};
  int32_t mono = t.fonts[(int)UI_Font_Style::mono], regular = t.fonts[(int)UI_Font_Style::regular];
  const char* time = in.time_text ? in.time_text : "";
  // A null text also drops its length, so a stale count cannot run past the empty string; a
  // negative length counts as 0.
  int64_t time_length = in.time_text ? std::max<int64_t>(in.time_length, 0) : 0;
  float measured[2];
  ui_text_width(ui, mono, time, time_length, BAR_TIME_SIZE, measured);
  // Copied out at once, since the next measurement overwrites the same array.
  float w_t = measured[0];
  ui_text_width(ui, regular, BAR_SPEED_SAMPLE, (int64_t)std::strlen(BAR_SPEED_SAMPLE), t.font_size_default, measured);
  float w_s = measured[0];
  // NaN and infinity become 0 as negative widths do, and at 0 every group folds.
  float width = std::isfinite(in.width) ? std::max(in.width, 0.0f) : 0.0f;
  auto folded = [&](Timeline_Bar_Group g) { return timeline_bar_group_folded(g, width, w_t, w_s); };

  UI_Block* row = ui_widget_block(ui, timeline_bar_id(panel), ui_size(UI_Size_Type::pixels, width),
                                  ui_size(UI_Size_Type::pixels, R), 0, UI_Layout_Direction::horizontal,
                                  t.background_tints_fine[0]);
  row->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, row);
  UI_Block* shadow = timeline_place(ui, 0, 0, R - 0.5f, -1, R / 2, t.background_tints_fine[0]);
  // Clearing the low byte keeps the colour and takes away its alpha, so the shadow fades from the
  // bar's own tint to nothing.
  shadow->style.colors[(int)UI_Color_Type::gradient] = t.background_tints_fine[0] & 0xFFFFFF00u;
  shadow->style.gradient_direction = UI_Gradient_Direction::vertical;
  // The controls sit in a clipping box of their own, so the shadow above
  // may hang out of the row.
  UI_Block* content = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fraction_of_parent, 1),
                                      ui_size(UI_Size_Type::fraction_of_parent, 1), ui_block_clip_children,
                                      UI_Layout_Direction::horizontal, 0);
  content->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, content);

  _bar_space(ui, 5);
  ui_text(ui, mono, t.palette.color_text_0, time, time_length, BAR_TIME_SIZE, UI_Text_Options{})->id =
      timeline_bar_time_id(panel);
  _bar_space(ui, 10);

  // Speed read-out.
  _bar_group_begin(w, timeline_bar_group_id(panel, Timeline_Bar_Group::speed), folded(Timeline_Bar_Group::speed));
  UI_Color pill = ui_color_lift(t.background_tints_fine[0], -7.65f);
  UI_Block* p = ui_widget_block(ui, 0, ui_size(UI_Size_Type::children, 0), ui_size(UI_Size_Type::pixels, R - 4), 0,
                                UI_Layout_Direction::horizontal, pill & 0xFFFFFF00u);
  // The pill fades in sideways: its base colour is the same tint with no alpha, and the gradient's
  // other end is the full tint.
  p->style.colors[(int)UI_Color_Type::gradient] = pill;
  p->style.gradient_direction = UI_Gradient_Direction::horizontal;
  for (UI_Half& c : p->style.corner_roundness) c = 5.0f;
  p->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, p);
  _bar_space(ui, 5);
  // A speed that is not finite is shown as 1.00, in the dimmed colour of normal playback.
  float speed = std::isfinite(in.speed) ? in.speed : 1.0f;
  char readout[48];
  // The sign is written by hand in front of the absolute value, so -1.5 reads -1.50 and a negative
  // zero reads 0.00, without a minus.
  int n = std::snprintf(readout, sizeof readout, "\xC3\x97 %s%.2f", speed < 0 ? "-" : "", (double)std::fabs(speed));
  // The comparison is exact, not on the rounded text: 1.001 prints as 1.00 but still gets the
  // accent colour.
  UI_Color speed_color = speed == 1.0f ? t.text_dimmed[2] : t.palette.color_accent;
  // snprintf returns the length it wanted, or a negative number when it fails, so the count is
  // held between 0 and the 47 bytes that the buffer can hold before its terminator.
  ui_text(ui, regular, speed_color, readout, std::clamp<int64_t>(n, 0, (int64_t)sizeof readout - 1),
          t.font_size_default, UI_Text_Options{})->id = timeline_bar_speed_id(panel);
  _bar_space(ui, 5);
  // Two pops: the first closes the pill, the second the speed group.
  ui_parent_pop(ui);
  ui_parent_pop(ui);

  // Record: it reacts to the press, not the click.
  _bar_group_begin(w, timeline_bar_group_id(panel, Timeline_Bar_Group::record), folded(Timeline_Bar_Group::record));
  UI_ID record_id = timeline_bar_record_id(panel);
  // Hover and press are asked for by id before the block is made below, because the dot's colour
  // depends on the answer.
  bool hovered = ui_hovered(ui, record_id);
  if (hovered) {
    w->hover_hint = in.recording ? tr("Stop the audio recording.") : tr("Record audio onto the selected audio track.");
    ui_request_cursor(ui, UI_Cursor::hand_point);
  }
  result.record = ui_pressed(ui, record_id);
  UI_Block* rec = ui_widget_block(ui, record_id, ui_size(UI_Size_Type::pixels, 20), ui_size(UI_Size_Type::pixels, 18),
                                  ui_block_hittest, UI_Layout_Direction::horizontal, 0);
  rec->layout.align[0] = rec->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, rec);
  UI_Color dot = hovered ? t.palette.color_text_0 : t.text_dimmed[2];
  if (in.recording) {
    // blinks once a second of recorded sound, so the blink shows it is taking input
    double s = (double)in.frames_captured / (double)std::max(in.capture_rate, 1);
    dot = t.palette.color_meter_red;
    // The test holds while the cosine is at or below zero, the middle half of each second. At
    // 48000 frames a second, 24000 frames give s = 0.5 and a faint dot, 48000 give s = 1 and a
    // full one. The phase comes from the frame count, so it stands still when no frames arrive. A
    // rate of 0 is raised to 1 above to keep the division valid.
    if (0.5 * std::cos(2 * std::numbers::pi * s) + 0.5 <= 0.5) dot = ui_color_alpha_scaled(dot, 0.25f);
  }
  UI_Block* d = ui_widget_block(ui, timeline_bar_record_dot_id(panel), ui_size(UI_Size_Type::pixels, 10),
                                ui_size(UI_Size_Type::pixels, 10), 0, UI_Layout_Direction::horizontal, dot);
  // A radius of 5 on a 10 point square makes it a circle.
  for (UI_Half& c : d->style.corner_roundness) c = 5.0f;
  ui_parent_pop(ui);
  ui_parent_pop(ui);
  // This gap lies outside the group and stays when record folds, so the fold limits must count it.
  _bar_space(ui, 5);

  // Transport.
  _bar_group_begin(w, timeline_bar_group_id(panel, Timeline_Bar_Group::transport), folded(Timeline_Bar_Group::transport));
  result.go_start = _bar_button(w, timeline_bar_button_id(panel, 0), UI_Button_Glyph::skip_back, UI_Icon::none, 0, nullptr);
  _bar_space(ui, 3);
  // The id is the same for both glyphs, so the button remains one block when playback starts or
  // stops.
  result.toggle_playback = _bar_button(w, timeline_bar_button_id(panel, 1),
                                       in.playing ? UI_Button_Glyph::pause : UI_Button_Glyph::triangle_right,
                                       UI_Icon::none, 0, nullptr);
  ui_parent_pop(ui);
  // A group of its own with the same fold limit as transport, so the two close together; the
  // leading gap is inside and closes with it.
  _bar_group_begin(w, timeline_bar_group_id(panel, Timeline_Bar_Group::end), folded(Timeline_Bar_Group::end));
  _bar_space(ui, 3);
  result.go_end = _bar_button(w, timeline_bar_button_id(panel, 2), UI_Button_Glyph::skip_forward, UI_Icon::none, 0, nullptr);
  ui_parent_pop(ui);

  _bar_group_begin(w, timeline_bar_group_id(panel, Timeline_Bar_Group::return_toggle),
                   folded(Timeline_Bar_Group::return_toggle));
  _bar_space(ui, 5);
  // One of the two calls runs per frame, and both use index 3, so the toggle keeps its identity
  // while icon, colour and hint change.
  result.toggle_return =
      in.return_on
          ? _bar_button(w, timeline_bar_button_id(panel, 3), UI_Button_Glyph::icon, UI_Icon::play_and_return,
                        t.palette.color_accent, tr("When playback reaches the end, stop and return to start."))
          : _bar_button(w, timeline_bar_button_id(panel, 3), UI_Button_Glyph::icon, UI_Icon::play_and_stop, 0,
                        tr("When playback reaches the end, stop."));
  ui_parent_pop(ui);
  _bar_space(ui, 5);

  ui_parent_pop(ui);  // content
  ui_parent_pop(ui);  // row
  return result;
}

void timeline_bar(App_State* app, const Timeline_Draw_Context* draw, UI_ID panel, float width) {
  Timeline_Document* doc = app->project.timeline;
  Playback_Transport* transport = &app->transport;
  int64_t playhead = draw->playhead_ns;
  std::string time = timeline_format_time(doc, playhead, app->config.timecode_format);
  // Read once: the dot drawn and the action queued for a press then follow the same answer, even
  // if the flag changes in between.
  bool recording = app->audio.recording_active.load(std::memory_order_acquire);
  Timeline_Bar_Input in = {};
  in.width = width;
  // Points into the local string, which must outlive the build call below.
  in.time_text = time.c_str();
  in.time_length = (int64_t)time.size();
  in.playing = draw->playing;
  in.speed = transport->target_rate.load(std::memory_order_relaxed);
  in.recording = recording;
  // Relaxed is enough, since the count only sets the phase of the blink.
  in.frames_captured = app->audio.recording.frames_captured.load(std::memory_order_relaxed);
  in.capture_rate = app->audio.recording.capture_rate;
  in.return_on = transport->return_to_start;
  Timeline_Bar_Result r = timeline_bar_build(&app->widgets, panel, in);
  // Recording ends the way the keys end it: through playback.
  if (r.record) push_action(app, recording ? Action_Type::toggle_playback : Action_Type::start_audio_recording, action_params_none());
  if (r.go_start) push_action(app, Action_Type::go_timeline_start, action_params_none());
  if (r.toggle_playback) push_action(app, Action_Type::toggle_playback, action_params_none());
  if (r.go_end) push_action(app, Action_Type::go_timeline_end, action_params_none());
  if (r.toggle_return) {
    // Flipped directly instead of through an action. The input was filled before this, so the icon
    // changes on the next build.
    transport->return_to_start = !transport->return_to_start;
    // the stop returns to where playback started; turning it on marks here
    if (transport->return_to_start) transport->play_start_ns.store(playhead, std::memory_order_release);
  }
}
