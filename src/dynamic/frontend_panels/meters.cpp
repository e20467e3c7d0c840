/*
 * Shows the mixer's two peak values as a pair of level bars with peak markers. The first panel
 * drawn in a frame reads the peaks, moves the shared levels and markers one step, and asks for
 * another frame while they still move or playback runs; other panels only draw the result. A bar
 * is painted whole in its coloured zones, and a cover in the background colour then hides the part
 * above the level. Zones, cover and marker all pass through the same amplitude-to-height curve, so
 * they line up.
 */
#include "src/dynamic/frontend_panels/meters.h"

#include <algorithm>
#include <cmath>

#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend/menu_items.h"
#include "src/dynamic/main.h"

namespace {

constexpr float METER_FLOOR_DB = -144;
constexpr float METER_CURVE = 0.235f;
constexpr float METER_TEXT_SIZE = 16;
// Below this share of the bar's height a move is not drawn: the level is
// taken as arrived, so that a silent meter stops asking for frames.
constexpr float METER_SETTLE_SHARE = 0.0005f;

UI_Size _meter_px(float v) { return ui_size(UI_Size_Type::pixels, v); }
UI_Size _meter_share(float v) { return ui_size(UI_Size_Type::fraction_of_parent, v); }
UI_Size _meter_fill() { return ui_size(UI_Size_Type::fill, 1); }

// Mixes each of the four 8-bit channels by itself, alpha included, and drops the fraction: 16 and
// 48 at t = 0.5 give 32. The clamp keeps a t outside 0 to 1 from spilling into the next channel.
UI_Color _meter_mix(UI_Color lo, UI_Color hi, float t) {
  UI_Color out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    float a = (float)((lo >> shift) & 0xFF), b = (float)((hi >> shift) & 0xFF);
    float v = std::clamp(a + t * (b - a), 0.0f, 255.0f);
    out |= (UI_Color)(uint32_t)v << shift;
  }
  return out;
}

// A block of the bar at a height share from the top, out of the bar's flow.
UI_Block* _meter_overlay(App_State* app, UI_ID id, float top, UI_Size y, UI_Color fill) {
  UI_Block* b = ui_widget_block(&app->ui, id, _meter_fill(), y, 0, UI_Layout_Direction::vertical, fill);
  b->layout.position[1] = {UI_Position_Type::fraction_of_parent, top, false};
  return b;
}

}  // namespace

// Maps linear amplitude to a share of the bar's height through decibels and a power curve. Full
// scale gives 1, 0.5 is about -6 dB and gives 0.83, and 0.1 is -20 dB and gives 0.53; louder input
// stays at 1.
float meter_bar_fraction(float level) {
  // Written as a negation so that NaN also gives 0, along with zero and negative levels.
  if (!(level > 0)) return 0;
  float db = std::clamp(20 * std::log10(level), METER_FLOOR_DB, 0.0f);
  return std::pow(db / -METER_FLOOR_DB + 1, 1 / METER_CURVE);
}

// Approximates 1 - exp(-x) with a cubic, giving the share of the remaining distance to cover in
// `dt`. A `dt` of one half-life gives about 0.5. The small addend avoids a division by zero, so a
// half-life of 0 gives practically 1, a jump to the target.
float meter_smoothing_factor(double dt, float half_life) {
  double x = dt * std::log(2.0) / ((double)half_life + 1e-5);
  return (float)(1 - 1 / (1 + x + 0.48 * x * x + 0.235 * x * x * x));
}

void meters_step(Meters_State* s, const float mixer[2], double dt, float half_life) {
  float a = meter_smoothing_factor(dt, half_life);
  bool settled = true;
  for (int c = 0; c < 2; c++) {
    // Each level is blended from the one before, so a single NaN would stay in the state for good;
    // non-finite and negative input counts as silence.
    float target = std::isfinite(mixer[c]) ? std::max(mixer[c], 0.0f) : 0.0f;
    float level = target * a + s->level[c] * (1 - a);
    // Blending alone only creeps towards the target. Taking the target once the drawn difference
    // is tiny lets the equality test below succeed.
    if (std::fabs(meter_bar_fraction(level) - meter_bar_fraction(target)) < METER_SETTLE_SHARE) level = target;
    settled = settled && level == s->level[c];
    s->level[c] = level;
    // A new peak restarts the hold and skips the fall for this step.
    if (level > s->peak[c]) {
      s->peak[c] = level;
      s->hold[c] = 0;
      settled = false;
      continue;
    }
    s->hold[c] += (float)dt;
    if (s->hold[c] > METER_PEAK_HOLD_S) {
      // The fall quickens the longer the peak was held; it stops at the
      // level, where the marker then rests.
      float peak = std::max(s->peak[c] - (s->hold[c] - METER_PEAK_HOLD_S) * METER_PEAK_FALL, level);
      settled = settled && peak == s->peak[c];
      s->peak[c] = peak;
    } else if (s->peak[c] > level) {
      settled = false;  // still held: it falls later
    }
  }
  s->settled = settled;
}

// Red is tested before yellow because a red peak passes both tests. Below them the green runs from
// lo to hi, with 0.25 half-way and 0.5 at hi. A silent peak gets colour 0.
UI_Color meter_peak_color(const UI_Theme_Palette& palette, float peak) {
  if (meter_bar_fraction(peak) <= 0) return 0;
  if (peak > METER_LEVEL_RED) return palette.color_meter_red;
  if (peak > METER_LEVEL_YELLOW) return palette.color_meter_yellow;
  return _meter_mix(palette.color_meter_green_lo, palette.color_meter_green_hi, 2 * peak);
}

UI_ID meter_cover_id(UI_ID panel, int32_t channel) {
  return ui_combine_id(ui_combine_id(panel, 0x6d657465u), (UI_ID)(channel + 1));
}

UI_ID meter_marker_id(UI_ID panel, int32_t channel) {
  return ui_combine_id(ui_combine_id(panel, 0x7065616bu), (UI_ID)(channel + 1));
}

void amplitude_bar(App_State* app, int32_t channel, UI_ID panel, float level, float peak) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  const UI_Theme_Palette& p = th.palette;
  UI_Block* bar = ui_widget_block(ui, 0, _meter_fill(), _meter_fill(), ui_block_clip_children, UI_Layout_Direction::vertical,
                                  p.color_background_0);
  bar->layout.margin[0] = -1;
  ui_parent_push(ui, bar);

  // The zones share out the height by the thresholds' places on the curve, and green fills what is
  // left, so a level leaves the green just as it passes METER_LEVEL_YELLOW.
  float red = 1 - meter_bar_fraction(METER_LEVEL_RED);
  float yellow = meter_bar_fraction(METER_LEVEL_RED) - meter_bar_fraction(METER_LEVEL_YELLOW);
  ui_widget_block(ui, 0, _meter_fill(), _meter_share(red), 0, UI_Layout_Direction::vertical, p.color_meter_red);
  ui_widget_block(ui, 0, _meter_fill(), _meter_share(yellow), 0, UI_Layout_Direction::vertical, p.color_meter_yellow);
  UI_Block* green = ui_widget_block(ui, 0, _meter_fill(), _meter_fill(), 0, UI_Layout_Direction::vertical, p.color_meter_green_hi);
  green->style.colors[(int)UI_Color_Type::gradient] = p.color_meter_green_lo;
  green->style.gradient_direction = UI_Gradient_Direction::vertical;

  // The cover hangs from the top: a level of 0.5 reaches 0.83 of the height, so the upper 0.17 is
  // hidden.
  float cover = 1 - meter_bar_fraction(level);
  _meter_overlay(app, meter_cover_id(panel, channel), 0, _meter_share(cover), p.color_background_0);
  float top = 1 - std::min(meter_bar_fraction(peak), 1.0f);
  _meter_overlay(app, meter_marker_id(panel, channel), top, _meter_px(2), meter_peak_color(p, peak));

  UI_Block* label = _meter_overlay(app, 0, 1 - METER_LABEL_SHARE, _meter_share(METER_LABEL_SHARE),
                                   p.color_background_0);
  label->layout.align[0] = label->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, label);
  UI_Text_Options options;
  options.shadow = true;
  ui_text(ui, th.fonts[(int)UI_Font_Style::mono], p.color_text_0, channel == 0 ? "L" : "R", 1, METER_TEXT_SIZE, options);
  ui_parent_pop(ui);
  ui_parent_pop(ui);
}

void panel_meters(App_State* app, UI_ID panel) {
  UI_Context* ui = &app->ui;
  Meters_State* s = &app->editor.meters;
  // Every Meters panel draws the same levels; only the first one drawn in a
  // frame moves them.
  if (s->stepped_frame != ui->frame_index) {
    s->stepped_frame = ui->frame_index;
    // Relaxed loads suffice, as each value is used by itself and no other data is read on the
    // strength of it.
    float mixer[2] = {app->mixer.peak_left.load(std::memory_order_relaxed),
                      app->mixer.peak_right.load(std::memory_order_relaxed)};
    float half_life = app->animations_enabled ? app->ui_style->animation_half_lives[1] : 0.0f;
    meters_step(s, mixer, app->editor.frame_dt, half_life);
    app->mixer.meter_request.fetch_add(1, std::memory_order_relaxed);
    bool playing = app->transport.playing.load(std::memory_order_relaxed);
    // Playback keeps the frames coming even when the meter has settled, since a steady level would
    // otherwise stop the redraws that notice the next change.
    if ((!s->settled || playing) && app->platform) platform_request_redraw(app->platform);
  }

  const UI_Widget_Theme& th = *app->ui_style;
  UI_Block* root = ui_widget_block(ui, ui_combine_id(panel, 0x6d746572u), _meter_fill(), _meter_fill(), ui_block_hittest,
                                   UI_Layout_Direction::vertical, 0);
  panel_row_style_make(app, root, app->editor.focused_panel == (Panel_Handle)panel);
  root->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, root);
  ui_widget_block(ui, 0, _meter_px(1), _meter_px(2), 0, UI_Layout_Direction::vertical, 0);
  UI_Block* row = ui_widget_block(ui, 0, _meter_fill(), _meter_fill(), 0, UI_Layout_Direction::horizontal, 0);
  ui_parent_push(ui, row);
  amplitude_bar(app, 0, panel, s->level[0], s->peak[0]);
  ui_widget_block(ui, 0, _meter_px(METER_BAR_GAP), _meter_fill(), 0, UI_Layout_Direction::vertical, th.background_tints_fine[0]);
  amplitude_bar(app, 1, panel, s->level[1], s->peak[1]);
  ui_parent_pop(ui);
  ui_parent_pop(ui);
}
