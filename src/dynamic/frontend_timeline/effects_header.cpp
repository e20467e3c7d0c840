// The keyframe view's header and the divider between the track headers and
// the tracks: both lie over the sections' header column, each in a layer
// above the rows, which would otherwise take the pointer from them.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/panel.h"
#include "src/dynamic/frontend_timeline/place.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

namespace {

// Part numbers that go to timeline_part_id together with the panel's ID; they must differ from one
// another, or two parts of one panel would ask for the same block.
constexpr uint32_t EFFECTS_HEADER_CHIP = 0x5f1d0d01u;
constexpr uint32_t EFFECTS_HEADER_CLOSE = 0x5f1d0d02u;
constexpr uint32_t SIDEBAR_DIVIDER_LINE = 0x5f1d0d03u;
// Used twice: above and below the text when the header's height is worked out, and as the
// horizontal margin of its row of chips.
constexpr float EFFECTS_HEADER_PAD = 4;
// A layer of its own, as the ruler's, so the rows under it do not take the
// pointer; below 10, so the sections still count the pointer as over them.
constexpr int32_t EFFECTS_HEADER_LAYER = 5;
constexpr float EFFECTS_HEADER_CHIP_SPACE = 6;  // added on each side of the widest label

// The chips in the order they are shown.
constexpr Effects_Section_Mode EFFECTS_HEADER_CHIPS[] = {Effects_Section_Mode::dope_sheet, Effects_Section_Mode::both,
                                                         Effects_Section_Mode::curve_editor};

// The widest of these labels sets the width of every chip, so a longer translation widens the
// whole row.
const char* _effects_header_label(Effects_Section_Mode mode) {
  switch (mode) {
    case Effects_Section_Mode::dope_sheet: return tr("Dope");
    case Effects_Section_Mode::both: return tr("Both");
    default: return tr("Graph");
  }
}

const char* _effects_header_hint(Effects_Section_Mode mode) {
  switch (mode) {
    case Effects_Section_Mode::dope_sheet: return tr("Dope sheet");
    case Effects_Section_Mode::both: return tr("Dope sheet and curve editor");
    default: return tr("Curve editor");
  }
}

// The height left for the sections once the ruler and the one-point line under it are taken off
// the laid-out content block. A height that is not finite, or less than the ruler needs, gives 0,
// so callers get no negative height.
float _effects_header_sections_height(App_State* app, UI_ID panel) {
  float pos[2], size[2];
  ui_block_logical_rect(&app->ui, timeline_block_id(panel, Timeline_Block::content), pos, size);
  return std::isfinite(size[1]) ? std::max(size[1] - (TIMELINE_RULER_HEIGHT + 1), 0.0f) : 0.0f;
}

float _effects_header_font_size(const UI_Widget_Theme& th) { return th.font_size_default * 0.85f; }

// Queues the write and leaves the target as it is, so later reads in this call still see the old
// value. The pointer is stored, so the target must outlive the queue.
void _effects_header_defer(App_State* app, float* target, float value) {
  app->scheduled_updates.f32.push_back({target, value});
}

}  // namespace

UI_ID timeline_effects_chip_id(UI_ID panel, Effects_Section_Mode mode) {
  return timeline_part_id(panel, EFFECTS_HEADER_CHIP, (uint32_t)mode);
}
UI_ID timeline_effects_close_id(UI_ID panel) { return timeline_part_id(panel, EFFECTS_HEADER_CLOSE); }
// With a default font size of 14 the text is 11.9 points, and the header ceil(11.9 + 8) = 20
// points high.
float timeline_effects_header_height(const UI_Widget_Theme& th) {
  return std::ceil(_effects_header_font_size(th) + 2 * EFFECTS_HEADER_PAD);
}

// The view opens around the divider it comes from. With a margin m of 0.1, no remembered share and
// the divider at 0.5, s is 0.5, so the first divider goes to 0.25 and the second target becomes
// 0.5.
void timeline_effects_open(App_State* app, Panel_State_Timeline* state, float sections_height) {
  float m = timeline_divider_margin(sections_height);
  // The share the view had when it was last closed, or half if there is none, capped so that a
  // margin fits on both sides.
  float s = std::min(state->div_1_last > 0 ? state->div_1_last : 0.5f, 1 - 2 * m);
  schedule_update_bool(&app->scheduled_updates, &state->effects_open, true);
  // The inner std::max keeps the upper bound from falling below m, because std::clamp needs its
  // bounds in order.
  _effects_header_defer(app, &state->div_0_target, std::clamp(state->div_0_target - s * 0.5f, m, std::max(1 - m - s, m)));
  _effects_header_defer(app, &state->div_1_target, s);
}

// Undoes the opening: the first divider returns to the middle of the space the view leaves. From
// 0.25 with a share of 0.5 it goes back to 0.25 + 0.25 = 0.5.
void timeline_effects_close(App_State* app, Panel_State_Timeline* state, float sections_height) {
  float m = timeline_divider_margin(sections_height);
  schedule_update_bool(&app->scheduled_updates, &state->effects_open, false);
  // Remembered for the next opening. The zero for div_1_target is queued as well, so both reads of
  // it here still get the open share.
  _effects_header_defer(app, &state->div_1_last, state->div_1_target);
  _effects_header_defer(app, &state->div_0_target,
                        std::clamp(state->div_0_target + state->div_1_target * 0.5f, m, std::max(1 - m, m)));
  _effects_header_defer(app, &state->div_1_target, 0);
}

// Places the header first, then the chips inside it, and last either the close button (open) or
// the click on the header itself that opens the view (closed).
void timeline_effects_header(App_State* app, Panel_State_Timeline* state, UI_ID panel, float sidebar) {
  UI_Context* ui = &app->ui;
  UI_Widgets* w = &app->widgets;
  const UI_Widget_Theme& th = *app->ui_style;
  float H = _effects_header_sections_height(app, panel);
  float height = timeline_effects_header_height(th);
  // Open, the header is the top of the keyframe view's header column;
  // closed, it sits on the divider that the view opens from.
  float divider_top = TIMELINE_RULER_HEIGHT + 1 + state->section_viewport_h_video;
  // Closed, the header is centred on the gap between the sections: were the gap 6 and the header
  // 20 points high, it would start 3 - 10 = -7 points from divider_top.
  float y = state->effects_open ? divider_top + TIMELINE_SECTION_GAP
                                : divider_top + TIMELINE_SECTION_GAP * 0.5f - height * 0.5f;
  UI_ID id = timeline_block_id(panel, Timeline_Block::effects_header);
  bool hovered = ui_hovered(ui, id);
  // The lighter hover tint is kept for the closed state, where a click on the bare header does
  // something. Children are clipped, so chips that do not fit a narrow column are cut off at its
  // edge.
  UI_Block* header = timeline_place(ui, id, 0, y, std::max(sidebar, 1.0f), height,
                                    hovered && !state->effects_open ? th.background_tints[2] : th.background_tints[1],
                                    ui_block_hittest | ui_block_clip_children);
  header->root_order = EFFECTS_HEADER_LAYER;
  header->layout.layout_direction = UI_Layout_Direction::horizontal;
  header->layout.align[1] = UI_Align::center;
  header->layout.margin[0] = EFFECTS_HEADER_PAD;
  ui_parent_push(ui, header);

  float size = _effects_header_font_size(th);
  int32_t font = th.fonts[(int)UI_Font_Style::regular];
  // Measured over the three labels before a chip is built, so that they come out equally wide.
  // With no font the width stays 0 and a chip is just its side space, 12 points.
  float widest = 0;
  for (Effects_Section_Mode mode : EFFECTS_HEADER_CHIPS) {
    const char* label = _effects_header_label(mode);
    float measured[2] = {};
    if (font >= 0) ui_text_width(ui, font, label, (int64_t)std::strlen(label), size, measured);
    widest = std::max(widest, measured[0]);
  }
  for (Effects_Section_Mode mode : EFFECTS_HEADER_CHIPS) {
    UI_ID chip_id = timeline_effects_chip_id(panel, mode);
    bool selected = state->effects_mode == mode;
    bool chip_hovered = ui_hovered(ui, chip_id);
    // The selected fill wins over the hover fill, so pointing at the current chip does not change
    // its colour.
    UI_Color fill = selected ? th.palette.color_std_default[(int)UI_Button_Color_Style::highlight]
                             : (chip_hovered ? th.std_hover[(int)UI_Button_Color_Style::default_] : 0);
    UI_Block* chip = ui_widget_block(ui, chip_id, ui_size(UI_Size_Type::pixels, widest + 2 * EFFECTS_HEADER_CHIP_SPACE),
                                     ui_size(UI_Size_Type::pixels, height - 2), ui_block_hittest,
                                     UI_Layout_Direction::horizontal, fill);
    chip->layout.align[0] = chip->layout.align[1] = UI_Align::center;
    for (UI_Half& r : chip->style.corner_roundness) r = 2;
    ui_parent_push(ui, chip);
    const char* label = _effects_header_label(mode);
    ui_text(ui, size, selected ? th.palette.color_text_0 : th.text_dimmed[1], label, (int64_t)std::strlen(label));
    ui_parent_pop(ui);
    if (chip_hovered) ui_widget_hover(w, chip_id, _effects_header_hint(mode));
    // Written at once, unlike effects_open, so chips later in the loop already see the new mode.
    // While the view is closed this picks the mode it will open in, without opening it.
    if (ui_clicked(ui, chip_id)) state->effects_mode = mode;
  }

  if (state->effects_open) {
    // An empty block that takes up the remaining width and so pushes the close button to the right
    // end.
    ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, 1), 0,
                    UI_Layout_Direction::horizontal, 0);
    UI_ID close = timeline_effects_close_id(panel);
    bool close_hovered = ui_hovered(ui, close), close_held = ui_held(ui, close);
    UI_Block* button = ui_widget_block(ui, close, ui_size(UI_Size_Type::pixels, height - 4),
                                       ui_size(UI_Size_Type::pixels, height - 4), ui_block_hittest,
                                       UI_Layout_Direction::horizontal, 0);
    button->layout.align[0] = button->layout.align[1] = UI_Align::center;
    for (UI_Half& r : button->style.corner_roundness) r = 2;
    if (close_held || close_hovered) {
      button->style.colors[(int)UI_Color_Type::frame] = close_held ? 0xa0a0a0ffu : 0x808080c0u;
      button->style.frame_thickness = 1;
    }
    ui_parent_push(ui, button);
    // The sign is two bytes in UTF-8, hence the length of 2.
    ui_text(ui, size, th.text_dimmed[1], "\xC3\x97", 2);  // a multiplication sign as the cross
    ui_parent_pop(ui);
    if (close_hovered) ui_widget_hover(w, close, tr("Close keyframe timeline view."));
    // The close is queued, so the rest of this frame goes on with the open layout it began with.
    if (ui_clicked(ui, close)) timeline_effects_close(app, state, H);
  } else {
    // the chips are blocks of their own: over them the header is not hovered
    if (hovered) ui_widget_hover(w, id, tr("Expand keyframe timeline view."));
    if (ui_clicked(ui, id)) timeline_effects_open(app, state, H);
  }
  ui_parent_pop(ui);
}

UI_ID timeline_sidebar_divider_line_id(UI_ID panel) { return timeline_part_id(panel, SIDEBAR_DIVIDER_LINE); }

// Two blocks make the divider: a one-point line to look at and a wider, unfilled grip, centred on
// the same column edge, that takes the pointer.
void timeline_sidebar_divider(App_State* app, Panel_State_Timeline* state, UI_ID panel, Timeline_Columns columns) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  UI_ID id = timeline_block_id(panel, Timeline_Block::divider_sidebar);
  float top = TIMELINE_RULER_HEIGHT + 1;
  float height = std::max(_effects_header_sections_height(app, panel) - TIMELINE_MINIMAP_HEIGHT, 1.0f);
  // The active ID keeps the divider lit during a drag even when the pointer runs ahead of the
  // grip.
  bool lit = ui_hovered(ui, id) || ui->active_id == id;
  timeline_place(ui, timeline_sidebar_divider_line_id(panel), columns.sidebar - 0.5f, top, 1, height,
                 lit ? th.palette.color_frame_highlight : th.background_shade);
  float grip = th.divider_handle_width > 0 ? th.divider_handle_width : 4.5f;
  UI_Block* hit = timeline_place(ui, id, columns.sidebar - grip * 0.5f, top, grip, height, 0, ui_block_hittest);
  hit->root_order = EFFECTS_HEADER_LAYER;
  for (UI_Half& r : hit->style.corner_roundness) r = grip * 0.5f;
  if (lit) ui_request_cursor(ui, UI_Cursor::size_we);
  // The share of the whole width under the pointer, from where the press
  // found it, between a 170-point column and 95 % of the panel.
  float length = columns.sidebar + columns.track_area;
  // Written as !(length > 0) so that NaN also returns here, before the division by length. Both
  // blocks are placed by then, so the divider still shows.
  if (!(length > 0) || !state->store) return;
  Drag_Step step = {};
  // A press is the frame that is active but was not before, a release the reverse.
  step.active = ui->active_id == id;
  step.was_active = ui->active_id_previous == id;
  step.mouse = ui_mouse_logical(ui, 0);
  step.drag_length = length;
  // In a panel 1000 points wide the least share is 170 / 1000 = 0.17. At 170 points it would be 1,
  // so it is cut to 0.95 and the lower limit stays within the upper one.
  float least = std::min(TIMELINE_SIDEBAR_MIN / length, TIMELINE_SIDEBAR_MAX_SHARE);
  schedule_update_f32(&app->scheduled_updates, &state->store->sidebar_drag, step, &state->sidebar_fract, false, least,
                      TIMELINE_SIDEBAR_MAX_SHARE);
}
