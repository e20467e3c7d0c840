/*
 * Builds one horizontal row of transport widgets for a monitor player and turns the input on it
 * into atomic stores on that player. Both skip buttons and the slider go through the one seek
 * function, which clamps the target, publishes it and wakes the thread that runs the players. Play
 * and pause are handed to the monitor code, while mute and loop are written straight to their
 * flags. Times are held in nanoseconds and become float seconds just for the slider. Each widget's
 * identity is derived from the panel, so it must be built from the same panel value on every call.
 */
#include "src/dynamic/frontend_panels/player_controls.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_panels/monitor.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/frame_rate.h"
#include "src/dynamic/translate.h"

namespace {

constexpr float CONTROLS_TEXT_SIZE = 15;
constexpr float CONTROLS_BUTTON_W = 20, CONTROLS_BUTTON_H = 18;
constexpr float CONTROLS_ICON = 12;

void _ctl_gap(App_State* app, float width) {
  ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::pixels, width), ui_size(UI_Size_Type::pixels, 1), 0,
                  UI_Layout_Direction::horizontal, 0);
}

bool _ctl_button(App_State* app, UI_ID id, UI_Button_Glyph glyph) {
  UI_Button_Args b = {};
  b.id = id;
  b.label = "";
  b.glyph = glyph;
  b.flat = true;
  b.width = CONTROLS_BUTTON_W;
  b.height = CONTROLS_BUTTON_H;
  b.font_size = CONTROLS_ICON;
  for (float& c : b.corners) c = -1;
  return ui_button_standard(&app->widgets, b);
}

void _ctl_time(App_State* app, UI_ID id, int64_t t, UI_Color color) {
  const UI_Widget_Theme& th = *app->ui_style;
  std::string text = timeline_format_time(app->project.timeline, t, app->config.timecode_format);
  UI_Text_Options options;
  UI_Block* b = ui_text(&app->ui, th.fonts[(int)UI_Font_Style::mono], color, text.data(), (int64_t)text.size(),
                        CONTROLS_TEXT_SIZE, options);
  // The id is set on the finished block because ui_text takes none here; a null block is skipped.
  if (b) b->id = id;
}

// A check box bound to an atomic flag of the player.
void _ctl_flag(App_State* app, UI_ID id, std::atomic<bool>* flag, UI_Icon off, UI_Icon on, const char* hint) {
  // The check box edits a plain bool, so the flag is copied out first and stored back just on a
  // change. A call without a click therefore never overwrites the flag.
  bool value = flag->load(std::memory_order_acquire);
  if (ui_checkbox_icon(&app->widgets, off, on, id, &value, false, hint, CONTROLS_ICON))
    flag->store(value, std::memory_order_release);
}

}  // namespace

UI_ID player_control_id(UI_ID panel, Player_Control control) {
  return ui_combine_id(ui_combine_id(panel, 0x706c6179u), (UI_ID)control);
}

// A negative duration is raised to 0 first, because std::clamp is undefined when its upper bound
// lies below the lower one. With a duration of 5 s a target of 7 s gives 5 s; with a duration of
// -1 every target gives 0.
int64_t player_seek_clamp(int64_t target_ns, int64_t duration_ns) {
  return std::clamp<int64_t>(target_ns, 0, std::max<int64_t>(duration_ns, 0));
}

void monitor_player_seek(Monitor_Players* players, Monitor_Player* p, int64_t target_ns) {
  int64_t t = player_seek_clamp(target_ns, p->duration_ns);
  // These two stores can be relaxed since the release store of the flag follows them: a thread
  // that sees the flag with an acquire load also sees this target. A second seek before the first
  // is taken replaces its target.
  p->seek_target_ns.store(t, std::memory_order_relaxed);
  p->position_ns.store(t, std::memory_order_relaxed);
  p->seek_requested.store(true, std::memory_order_release);
  if (players->services.wake) players->services.wake(players->services.user);
}

void monitor_player_controls(App_State* app, UI_ID panel, Monitor_Player* p) {
  UI_Context* ui = &app->ui;
  const UI_Theme_Palette& pal = app->ui_style->palette;
  Monitor_Players* players = &app->monitor_players;
  UI_Block* row = ui_widget_block(ui, player_control_id(panel, Player_Control::row), ui_size(UI_Size_Type::fill, 1),
                                  ui_size(UI_Size_Type::pixels, MONITOR_CONTROLS_HEIGHT), 0,
                                  UI_Layout_Direction::horizontal, 0);
  row->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, row);
  int64_t duration = std::max<int64_t>(p->duration_ns, 0);
  _ctl_gap(app, 3);
  if (_ctl_button(app, player_control_id(panel, Player_Control::to_start), UI_Button_Glyph::skip_back))
    monitor_player_seek(players, p, 0);
  // Read once, so that the glyph drawn and the state asked for agree: a click requests the
  // opposite of what the button showed.
  bool playing = p->playing.load(std::memory_order_acquire);
  if (_ctl_button(app, player_control_id(panel, Player_Control::play),
                  playing ? UI_Button_Glyph::pause : UI_Button_Glyph::triangle_right)) {
    monitor_player_set_playing(players, p, !playing);
  }
  if (_ctl_button(app, player_control_id(panel, Player_Control::to_end), UI_Button_Glyph::skip_forward))
    monitor_player_seek(players, p, duration);
  _ctl_gap(app, 8);
  // Loaded after the skip buttons are handled, so a click on one of them can already show in the
  // time and slider of this same call.
  int64_t position = p->position_ns.load(std::memory_order_acquire);
  _ctl_time(app, player_control_id(panel, Player_Control::position), position, pal.color_text_0);
  _ctl_gap(app, 8);

  // This block takes the width the fixed parts leave over, which makes the slider stretch with the
  // panel.
  UI_Block* fill = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, CONTROLS_BUTTON_H),
                                   0, UI_Layout_Direction::horizontal, 0);
  fill->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, fill);
  float seconds = (float)((double)position / 1e9);
  UI_Slider_Args s = {};
  s.id = player_control_id(panel, Player_Control::slider);
  s.value = &seconds;
  s.min = 0;
  s.max = (float)((double)duration / 1e9);
  s.field_mode = UI_FIELD_MODE_NONE;
  s.format = "%.2f";
  UI_Slider_Result r = ui_slider(&app->widgets, s);
  ui_parent_pop(ui);
  // Seeks just on a change: the float is coarser than the nanosecond position (about 0.24 ms apart
  // at one hour), and writing it back every call would nudge the player. Non-finite values are
  // dropped because llround has no defined result for them; 1.5 becomes 1500000000.
  if (r.changed && std::isfinite(seconds)) monitor_player_seek(players, p, (int64_t)std::llround((double)seconds * 1e9));
  // Stored on every call, not just on changes, so the flag falls back to false on the first call
  // in which the slider is no longer held.
  p->scrubbing.store(r.active, std::memory_order_release);

  _ctl_gap(app, 8);
  _ctl_time(app, player_control_id(panel, Player_Control::duration), duration, app->ui_style->text_dimmed[3]);
  _ctl_gap(app, 8);
  _ctl_flag(app, player_control_id(panel, Player_Control::mute), &p->muted, UI_Icon::speaker_active,
            UI_Icon::speaker_muted, tr("Mute this player."));
  _ctl_gap(app, 6);
  _ctl_flag(app, player_control_id(panel, Player_Control::loop), &p->return_to_start, UI_Icon::play_and_stop,
            UI_Icon::play_and_return, tr("When playback reaches the end, return to start."));
  _ctl_gap(app, 3);
  ui_parent_pop(ui);
}
