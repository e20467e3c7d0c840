/*
 * Draws an effect's fields as editor rows: value boxes, labels, link boxes and the keyframe
 * column, and passes edits on to the timeline document. effect_row_layout shares out a row's
 * width, effect_channel_controls builds a field row from it, and the same layout lines up the
 * plain and choice rows. Edits made in one motion (a value drag, a knob drag, a swept run of
 * keyframe boxes) change the effect as they go and store a single undo step at the end. A sweep
 * lives in g_stroke, which the rows share, so effect_keyframe_stroke_update has to run each frame
 * to end it.
 */
#include "src/dynamic/frontend_panels/effect_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/ui/text.h"
#include "lib/ui/widgets/color_picker.h"
#include "lib/ui/widgets/combo.h"
#include "lib/ui/widgets/drag_value.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/effects/effect_edit.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/frontend_panels/rows.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

namespace {

// Keeps the two kinds of box apart: a sweep begun on an enable box leaves the keyframe toggles it
// crosses alone, and the other way round.
enum class Stroke_Mode : uint8_t { enable_boxes, keyframe_toggles };

// One stroke for the whole editor at a time; plain data, no constructor.
struct Keyframe_Toggle_Stroke {
  // Set by _stroke_begin and cleared by effect_keyframe_stroke_update; while it is set, a press on
  // another box starts no new stroke.
  bool active;
  Stroke_Mode mode;
  // The state that the swept boxes are brought to: the opposite of what the first pressed box had,
  // so a sweep sets boxes rather than flipping each one.
  bool target;
  // Press position in logical pixels. Its x picks the column for the whole sweep and its y is the
  // fixed end of the swept span.
  float press[2];
  // Playhead at the press. Keyframe toggles act while the playhead still has this value, so one
  // sweep cannot scatter keyframes over different times.
  int64_t playhead;
  // True once at least one row reported a real change; without it the release stores no undo step.
  bool changed;
};
// Zero-initialised, so no stroke is active at the start. It is shared by the rows of all panels.
Keyframe_Toggle_Stroke g_stroke;


void _gap(App_State* app, float width) {
  ui_widget_block(&app->ui, 0, effects_px(width), effects_px(1), 0, UI_Layout_Direction::horizontal, 0);
}

UI_Block* _label(App_State* app, UI_Color color, const char* text, float size = EFFECT_TEXT_SMALL) {
  const UI_Widget_Theme& th = *app->ui_style;
  UI_Text_Options options;
  return ui_text(&app->ui, th.fonts[(int)UI_Font_Style::regular], color, text, (int64_t)std::strlen(text), size,
                 options);
}

// Returns null when the effect's kind has no schema or the index is out of range; callers treat
// that as "no such field".
const Effect_Field* _row_field(const Effect* e, int64_t field_index) {
  const Effect_Schema* s = effect_schema(e->params.kind);
  if (!s || field_index < 0 || field_index >= s->field_count) return nullptr;
  return &s->fields[field_index];
}

// The field's values as a fresh effect of its kind has them.
void _field_defaults(const Effect* effect, const Effect_Field* f, float out[4]) {
  const Effect_Schema* s = effect_schema(effect->params.kind);
  out[0] = out[1] = out[2] = out[3] = 0;
  if (!s) return;
  effect_variant_field_read(&s->defaults, f, out);
  // A non-zero default_value overrides the schema's default effect and goes into all components.
  // Zero counts as "not given", so a default of zero has to come from the schema's defaults.
  if (f->default_value != 0) {
    for (int64_t j = 0; j < f->components; j++) out[j] = f->default_value;
  }
}

// Kept between frames under the row's id, because a drag changes the field in one frame and may
// end in a later one that changes nothing.
struct Row_Memory {
  bool drag_changed;  // a value drag of the row changed the field
};

}  // namespace

// Splits `available` into label, keyframe column and value. With a row height of 20 and one box,
// the column is 55 wide in full, 32 without the knob and 16 with the box alone. For a widest label
// of 100 and a largest value width of 120, 300 available leaves 145 for the value, so the full
// column stays; at 220 the value gets 220 - 100 - 16 = 104, which is narrow, and the column
// shrinks to 16.
Effect_Row_Layout effect_row_layout(bool two_boxes, float* animated, float available, float widest_label,
                                    float max_value, float min_value, float preferred_value, float row_height,
                                    float dt) {
  const float R = row_height;
  float h = 0.4f * R;
  float box = std::floor(0.8f * R);
  float l = two_boxes ? 2 * box + 4 : box;
  float m = 2 * h + l;
  float o = R + 3 + m;
  float t = two_boxes ? 5.0f : 0.0f;
  Effect_Row_Layout out = {};
  // What the value may take while the widest label and the full column both keep their room.
  float u = available - widest_label - o - t;
  if (max_value <= u) {
    out.value_width = std::min(u, preferred_value);
    out.narrow = false;
  } else {
    // Too tight for the full column: the value is sized as if the column were down to its boxes,
    // but stays within min_value and max_value.
    out.value_width = std::min(std::max(available - widest_label - l - t, min_value), max_value);
    out.narrow = out.value_width < max_value - 0.5f;
  }
  float rest = available - out.value_width;
  float target = o;
  // Takes the widest column that still leaves the label its room: first without the smoothing
  // knob, then without the arrows too. The half pixel keeps rounding from tipping the choice.
  if (rest - o - t < widest_label - 0.5f) target = widest_label - 0.5f > rest - m - t ? l : m;
  // Zero or less means not laid out yet, so the first call jumps to the target instead of growing
  // from nothing. Later calls move towards it by speed times dt and stop exactly on it.
  if (*animated <= 0) {
    *animated = target;
  } else {
    float step = std::max(dt, 0.0f) * EFFECT_KEYFRAME_COLUMN_SPEED;
    *animated = *animated < target ? std::min(*animated + step, target) : std::max(*animated - step, target);
  }
  // From here on the animated width counts, not the target, so the label gives way gradually while
  // the column opens.
  float a = *animated;
  out.keyframe_width = t + a;
  out.label_width = std::max(rest - out.keyframe_width, 0.0f);
  // The knob gives up its width first and the arrows shrink after it. With a row height of 20 and
  // one box, a = 55 gives knob 23 and arrows 8 each, a = 32 gives 0 and 8, and a = 24 gives 0 and
  // 4.
  out.smoothing_width = std::clamp(a - l - 2 * h, 0.0f, R + 3);
  out.nav_width = std::clamp((a - l - out.smoothing_width) / 2, 0.0f, h);
  return out;
}

// True when the components share a row: a single component, a colour, or coupled channels. An
// unknown field also answers true, so a caller does not split it.
bool effect_field_one_row(const Effect* effect, int64_t field_index) {
  const Effect_Field* f = _row_field(effect, field_index);
  if (!f) return true;
  const Keyframe_Channel& c0 = effect->channels[f->channel];
  return f->components <= 1 || c0.is_color || c0.coupled;
}

// Measures the translated label at the small text size. `with_link` is optional and adds room for
// the link box, which applies when the field sits on a single row.
float effect_field_label_width(App_State* app, const Effect* effect, int64_t field_index, bool single_row,
                               float* with_link) {
  const Effect_Field* f = _row_field(effect, field_index);
  float width = 0;
  if (f) {
    const char* label = tr(f->label);
    float size[2] = {0, 0};
    ui_text_width(&app->ui, app->ui_style->fonts[(int)UI_Font_Style::regular], label, (int64_t)std::strlen(label),
                  EFFECT_TEXT_SMALL, size);
    width = size[0];
  }
  if (with_link) {
    // Compares the untranslated schema labels, so the result does not depend on the language;
    // renaming one of these labels in the schema would drop its allowance.
    bool linked = f && effect->params.kind == effect_transform &&
                  (!std::strcmp(f->label, "Position") || !std::strcmp(f->label, "Scale %") ||
                   !std::strcmp(f->label, "Anchor %"));
    *with_link = width + (linked && single_row ? EFFECT_LINK_ALLOWANCE : 0);
  }
  return width;
}

const char* effect_field_format(const Effect_Field* f) {
  int64_t decimals = f->decimals;
  // Zero decimals means "not given": a lone value then shows two decimals and a field with several
  // components shows none. A field therefore cannot ask for zero decimals on a lone value.
  if (decimals == 0) decimals = f->components <= 1 ? 2 : 0;
  static const char* const formats[] = {"%.0f", "%.1f", "%.2f", "%.3f", "%.4f"};
  return formats[std::clamp<int64_t>(decimals, 0, 4)];
}

double effect_field_drag_step(const Effect_Field* f) {
  if (f->step > 0) return f->step;
  // Without a step of its own, a field with a range of at most 2 (such as 0 to 1) moves by 0.1,
  // and a wider one by 1.
  return (double)f->max - (double)f->min <= 2 ? 0.1 : 1.0;
}

UI_ID effect_field_row_id(UI_ID panel, int64_t effect_position, int64_t field_index, int64_t component) {
  UI_ID id = ui_combine_id(panel, 0x65667200u + (uint32_t)effect_position);
  // Each field gets eight numbers, with component -1 (the whole field) on the first. Field 2,
  // component 1 gives 18 and field 3 as a whole gives 24, so rows do not collide while components
  // stay below 7.
  id = ui_combine_id(id, (uint32_t)field_index * 8 + (uint32_t)(component + 1));
  return id;
}

UI_ID effect_row_part_id(UI_ID row, Effect_Row_Part part, int64_t box) {
  // `box` is added to the part's number, so the numbers just after a part used with several boxes
  // must stay free of other parts.
  return ui_combine_id(row, (uint32_t)part + (uint32_t)box);
}

UI_Text_Edit_Context* effect_field_context_get(Effect_Field_Contexts* contexts, UI_ID id) {
  return &(*contexts)[id];
}

// Each context is destroyed before the container drops it, since the editing state is released by
// an explicit call.
void effect_field_contexts_clear(Effect_Field_Contexts* contexts) {
  for (auto& [id, context] : *contexts) ui_text_edit_context_destroy(&context);
  contexts->clear();
}

// Tests the box against the vertical span from the press (x, y) to the pointer, not against the
// pointer alone, so a fast sweep misses no rows. With a press at y = 100 and the pointer at 180, a
// box from 130 to 146 is hit. The pointer's own x is ignored, so drifting sideways does not break
// the sweep.
bool effect_box_hit_test(App_State* app, UI_ID id, float x, float y) {
  float position[2], size[2];
  ui_block_logical_rect(&app->ui, id, position, size);
  // A block without a size has no place on screen and cannot be hit.
  if (size[0] <= 0 || size[1] <= 0) return false;
  if (x < position[0] || x > position[0] + size[0]) return false;
  float pointer = ui_mouse_logical(&app->ui, 1);
  float lo = std::min(y, pointer), hi = std::max(y, pointer);
  return hi >= position[1] && lo <= position[1] + size[1];
}

uint32_t color_mul_rgba8(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (int shift = 24; shift >= 8; shift -= 8) {
    float x = (float)((a >> shift) & 0xFF) / 255.0f, y = (float)((b >> shift) & 0xFF) / 255.0f;
    // Not a plain product: a channel of `a` up to one half darkens `b`, a higher one lightens it.
    // For 64 and 128 the result is 2 * 64 * 128 / 255, rounded to 64. The alpha bytes below are
    // simply multiplied.
    float r = x <= 0.5f ? 2 * x * y : 1 - 2 * (1 - x) * (1 - y);
    uint32_t v = (uint32_t)std::floor(r * 255.0f + 0.5f);
    out |= std::min(v, 255u) << shift;
  }
  return out | (((a & 0xFF) * (b & 0xFF)) / 255);
}

// --- plain and choice rows

UI_Block* effects_value_row(App_State* app, const char* label, const Effect_Row_Layout& layout,
                            float min_value_width) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  UI_Block* row = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), effects_px(EFFECT_ROW_HEIGHT), 0, UI_Layout_Direction::horizontal, 0);
  row->layout.margin[0] = 4 * EFFECT_SPACING;
  row->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, row);
  _gap(app, 10);
  // Stands in for the keyframe column, so the values here line up with those of the field rows.
  _gap(app, layout.keyframe_width);
  if (label && *label) {
    panel_filler_line(app);
    _label(app, th.palette.color_text_0, label);
    _gap(app, 10);
  } else {
    // Without a label, an empty filler takes the free width and keeps the value at the right.
    ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), effects_px(1), 0, UI_Layout_Direction::horizontal, 0);
  }
  UI_Block* value = ui_widget_block(ui, 0, effects_px(std::max(layout.value_width, min_value_width)), ui_size(UI_Size_Type::fill, 1), 0,
                                    UI_Layout_Direction::horizontal, 0);
  value->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, value);
  return value;
}

// Pops the value block, adds the right margin inside the row, then pops the row; the gap has to
// come between the two pops.
void effects_value_row_close(App_State* app) {
  ui_parent_pop(&app->ui);
  _gap(app, 10);
  ui_parent_pop(&app->ui);
}

UI_ID effects_choice_id(UI_ID seed, const char* combo_id) {
  uint32_t hash = (uint32_t)seed;
  // Multiplies by 33 and adds each byte, wrapping at 32 bits: seed 0 with "ab" gives 97 * 33 + 98
  // = 3299. A null or empty name returns the seed itself, so two such combos under one seed would
  // share their state.
  for (const char* p = combo_id; p && *p; p++) hash = hash * 33 + (uint8_t)*p;
  return (UI_ID)hash;
}

// Opens and closes its own row, so it must not be wrapped in effects_value_row. `store` without
// `committed` marks a preview of the item pointed at; both together mark a choice.
Effects_Choice_Result effects_value_row_end(App_State* app, UI_Tab_Navigation_Context* tab, UI_ID seed,
                                            const Effect_Row_Layout& layout, const char* label, const char* combo_id,
                                            const char* const* items, int64_t item_count, int64_t current) {
  Effects_Choice_Result out = {current, false, false, false};
  effects_value_row(app, label, layout, 0);
  UI_ID id = effects_choice_id(seed, combo_id);
  auto* was_open = (bool*)ui_memory_get(&app->widgets, ui_combine_id(id, 0x6f70656eu), sizeof(bool));
  UI_Combo_Args args = {};
  args.id = id;
  // Clamped for display only: out.index still returns an out-of-range `current` unchanged until
  // the user picks or previews something.
  int64_t shown = std::clamp<int64_t>(current, 0, std::max<int64_t>(item_count - 1, 0));
  args.label = item_count > 0 ? items[shown] : "";
  args.items = items;
  args.item_count = item_count;
  args.current = shown;
  args.tab_navigation = tab;
  args.width = -1;
  args.height = 0.85f * EFFECT_ROW_HEIGHT;
  args.font_size = EFFECT_TEXT_SMALL;
  args.max_list_height = 10 * EFFECT_ROW_HEIGHT;
  args.flags = ui_combo_no_filter;
  UI_Combo_Result r = ui_combo(&app->widgets, args);
  // Read after ui_combo has run, so that it is compared with the open flag saved in the previous
  // frame.
  const UI_Combo_State* state =
      (const UI_Combo_State*)ui_memory_get(&app->widgets, id, sizeof(UI_Combo_State));
  bool open = state && state->open;
  if (r.chosen_now && r.chosen >= 0) {
    out.index = r.chosen;
    out.store = out.committed = true;
  } else if (r.preview >= 0) {
    out.index = r.preview;
    out.store = true;
  } else if (was_open && *was_open && !open) {
    // The list closed without a choice. The caller learns it here, in the one frame of the change,
    // and can put back what a preview had altered.
    out.closed = true;
  }
  if (was_open) *was_open = open;
  effects_value_row_close(app);
  return out;
}

// --- field rows

namespace {

struct Row {
  App_State* app;
  const Effect_Channel_Args* a;
  const Effect_Field* f;
  UI_ID id;
  int64_t t;  // clip-local time
};

void _link_toggle(const Row& r, bool first_row) {
  bool* link = effect_field_link_flag(r.a->effect, r.a->field_index);
  // Component 0 of a split field shows no link box; it appears on the rows after it, or on the
  // single row of an unsplit field (component -1).
  if (!link || (r.a->component == 0)) return;
  if (first_row) _gap(r.app, 4);
  UI_ID id = effect_row_part_id(r.id, Effect_Row_Part::link);
  bool before = *link;
  ui_checkbox(&r.app->widgets, id, 12, link, tr("Keep proportions"));
  // The checkbox writes straight into the effect's flag, so what remains is to store the undo
  // step.
  if (*link != before) {
    Timeline_Document* doc = r.app->project.timeline;
    timeline_checkpoint(doc, true,
                        tr_format("Effect %s changed", std::string(tr(r.f->label))).c_str());
  }
}

void lane_label(const Row& r, bool first_row) {
  const UI_Widget_Theme& th = *r.app->ui_style;
  if (first_row) _label(r.app, th.palette.color_text_0, tr(r.f->label));
  _link_toggle(r, first_row);
}

void _write(const Row& r, const float values[4], bool checkpoint) {
  effect_field_change(r.app->project.timeline, r.a->clip, r.a->effect, r.a->field_index, r.t, values, checkpoint);
}

// Draws the field's widget for its kind and writes changes at r.t. The widgets work on local
// copies; the effect itself changes through effect_field_change.
void field_value_editor(const Row& r, float width, float height, bool joined_next) {
  App_State* app = r.app;
  UI_Widgets* w = &app->widgets;
  const UI_Widget_Theme& th = *app->ui_style;
  const Effect_Field* f = r.f;
  Effect* effect = r.a->effect;
  float values[4];
  effect_field_value_at(effect, r.a->field_index, r.t, values);
  Effect_Row_Channels channels = effect_row_channels(effect, r.a->field_index, r.a->component);
  bool keyed = effect_row_keyframes_enabled(effect, channels);

  if (f->kind == Effect_Field_Kind::toggle) {
    bool on = values[0] != 0, before = on;
    ui_checkbox(w, effect_row_part_id(r.id, Effect_Row_Part::value), (int32_t)std::floor(0.8f * EFFECT_ROW_HEIGHT),
                &on, nullptr);
    if (on != before) {
      float v[4] = {on ? 1.0f : 0.0f, 0, 0, 0};
      _write(r, v, true);
    }
    return;
  }
  if (f->kind == Effect_Field_Kind::color) {
    float rgb[3] = {std::clamp(values[0], 0.0f, 1.0f), std::clamp(values[1], 0.0f, 1.0f),
                    std::clamp(values[2], 0.0f, 1.0f)};
    // Without an alpha component the picker gets full opacity (100), and the fourth value is
    // written back as it was.
    bool alpha = f->components >= 4;
    UI_Color color = ui_color_pack(rgb, alpha ? std::clamp(values[3], 0.0f, 1.0f) * 100 : 100);
    UI_Color_Picker_Args args = {};
    args.id = effect_row_part_id(r.id, Effect_Row_Part::value);
    args.color = &color;
    args.with_alpha = alpha;
    args.tab_navigation = r.a->tab;
    args.width = width;
    args.height = height;
    args.corner_radius = -1;
    uint16_t result = ui_color_picker(w, args);
    // Writes when the picker reports a change and not each frame, because the packed colour holds
    // fewer steps than the stored floats. The undo step waits for the commit.
    if (result & ui_color_picker_written) {
      float c[3];
      ui_color_unpack(color, c);
      float v[4] = {c[0], c[1], c[2], alpha ? (float)(color & 0xFF) / 255.0f : values[3]};
      _write(r, v, false);
    }
    if (result & ui_color_picker_commit) effect_field_checkpoint(app->project.timeline, effect, r.a->field_index);
    return;
  }

  // Component -1 means all components side by side; otherwise the row shows just that one.
  // component_limit can cut the number of boxes.
  int64_t first = r.a->component < 0 ? 0 : r.a->component;
  int64_t count = r.a->component < 0 ? f->components : 1;
  if (r.a->component_limit > 0) count = std::min(count, r.a->component_limit);
  // One pixel separates neighbouring boxes: a width of 101 with two boxes gives 50 each.
  float box_width = (width - (float)(count - 1)) / (float)std::max<int64_t>(count, 1);
  static const char* const letters[] = {"X", "Y", "Z", "W"};
  auto* memory = (Row_Memory*)ui_memory_get(w, ui_combine_id(r.id, 0x6d656d00u), sizeof(Row_Memory));
  const char* format = effect_field_format(f);
  std::string hint;
  const Keyframe_Channel& c0 = effect->channels[f->channel];
  // Skips the hint when smoothing is practically zero: the squared value times 1e9 must reach 1,
  // which happens at about 0.00003. A component without a smoothed value shows its plain one.
  if (keyed && (int64_t)(c0.smoothing * c0.smoothing * 1e9f) >= 1) {
    Field_Values smooth = effect_field_evaluate(effect, r.a->field_index, r.t, true);
    std::string shown;
    for (int64_t j = first; j < first + count; j++) {
      char text[64];
      std::snprintf(text, sizeof text, format, (double)(smooth.has[j] ? smooth.v[j] : values[j]));
      if (!shown.empty()) shown += ", ";
      shown += text;
    }
    hint = tr_format("Smoothed: %s", shown);
  }
  for (int64_t j = first; j < first + count; j++) {
    if (j > first) _gap(app, 1);
    UI_ID id = effect_row_part_id(r.id, Effect_Row_Part::value, j);
    float v = values[j];
    UI_Value_Args args = {};
    args.edit = effect_field_context_get(r.a->contexts, id);
    args.id = id;
    args.value = &v;
    args.format = format;
    args.width = box_width;
    args.height = height;
    args.font_size = EFFECT_TEXT_SMALL;
    args.min = f->min;
    args.max = f->max;
    args.step = effect_field_drag_step(f);
    args.label = f->components >= 2 ? letters[j] : nullptr;
    args.flags = (keyed ? (uint32_t)ui_value_keyframed : 0u) |
                 (effect->params.kind == effect_transform && j == 1 ? (uint32_t)ui_value_vertical : 0u);
    for (float& c : args.corners) c = -1;
    if (joined_next) args.corners[2] = args.corners[3] = 0;
    args.hint = hint.empty() ? nullptr : hint.c_str();
    args.tab_navigation = r.a->tab;
    bool middle = w->input.middle_pressed && ui_hovered(&app->ui, id);
    uint32_t result = ui_effect_value_widget(w, args);
    (void)th;
    if (middle) {
      float defaults[4];
      _field_defaults(effect, f, defaults);
      float reset[4] = {values[0], values[1], values[2], values[3]};
      reset[j] = defaults[j];
      // A middle click resets this component alone and stores its step at once. The `continue`
      // drops the widget's own result, which would otherwise write the old value back.
      _write(r, reset, true);
      continue;
    }
    if (result & ui_value_changed) {
      float next[4] = {values[0], values[1], values[2], values[3]};
      next[j] = v;
      bool dragging = (result & ui_value_in_progress) != 0;
      // While dragging, the change is made without an undo step and noted in the row's memory; a
      // typed change stores its step right away.
      bool changed = effect_field_change(app->project.timeline, r.a->clip, effect, r.a->field_index, r.t, next,
                                         !dragging);
      if (dragging && changed && memory) memory->drag_changed = true;
    }
    // The drag's single undo step. A drag that never changed the field stores none.
    if ((result & ui_value_ended) && memory && memory->drag_changed) {
      memory->drag_changed = false;
      effect_field_checkpoint(app->project.timeline, effect, r.a->field_index);
    }
  }
}

void _stroke_begin(App_State* app, Stroke_Mode mode, bool target) {
  g_stroke = {};
  g_stroke.active = true;
  g_stroke.mode = mode;
  g_stroke.target = target;
  g_stroke.press[0] = ui_mouse_logical(&app->ui, 0);
  g_stroke.press[1] = ui_mouse_logical(&app->ui, 1);
  g_stroke.playhead = app->project.timeline->playhead.load(std::memory_order_relaxed);
}

// A box of the keyframe column; returns its block.
UI_Block* _square(App_State* app, UI_ID id, float side, float height, UI_Color fill) {
  UI_Block* b = ui_widget_block(&app->ui, id, effects_px(side), effects_px(height), ui_block_hittest, UI_Layout_Direction::horizontal,
                                0);
  b->layout.align[0] = b->layout.align[1] = UI_Align::center;
  ui_parent_push(&app->ui, b);
  // The drawn mark is 0.55 of the side, but the surrounding block takes the hits, so the target is
  // larger than it looks.
  ui_widget_block(&app->ui, 0, effects_px(side * 0.55f), effects_px(side * 0.55f), 0, UI_Layout_Direction::horizontal, fill);
  ui_parent_pop(&app->ui);
  return b;
}

void keyframe_nav_button(const Row& r, Effect_Row_Channels channels, int direction, float width) {
  App_State* app = r.app;
  const Clip* clip = r.a->clip;
  // In a reversed clip, later source times lie earlier on the timeline, so the search direction
  // flips while the arrow and its hint keep the timeline's sense.
  int dir = clip->reversed ? -direction : direction;
  int64_t target = 0;
  bool has = effect_row_keyframe_neighbour(r.a->effect, channels, r.t, dir, &target);
  UI_Button_Args b = {};
  b.id = effect_row_part_id(r.id, direction < 0 ? Effect_Row_Part::previous : Effect_Row_Part::next);
  b.label = "";
  b.disabled = !has;
  b.flat = true;
  b.width = -1;  // fills its part, which may be narrower than a button's least width
  b.height = EFFECT_ROW_HEIGHT;
  b.font_size = 0.55f * EFFECT_ROW_HEIGHT;
  for (float& c : b.corners) c = -1;
  b.glyph = direction < 0 ? UI_Button_Glyph::triangle_left : UI_Button_Glyph::triangle_right;
  b.hint = direction < 0 ? tr("Jump to previous keyframe") : tr("Jump to next keyframe");
  UI_Block* part = ui_widget_block(&app->ui, 0, effects_px(width), effects_px(EFFECT_ROW_HEIGHT), ui_block_clip_children,
                                   UI_Layout_Direction::horizontal, 0);
  ui_parent_push(&app->ui, part);
  bool clicked = ui_button_standard(&app->widgets, b);
  ui_parent_pop(&app->ui);
  if (!clicked || !has) return;
  double speed = clip_speed(clip);
  // Converts the keyframe's source time to a timeline position. With a clip start of 5000,
  // track_begin_ts 1000, speed 2 and a keyframe at 3000, the offset is 1000 and the playhead goes
  // to 6000. Reversed with a length of 4000, it counts back from the end: 5000 + 4000 - 1000 =
  // 8000.
  double offset = (double)(target - clip->track_begin_ts) / speed;
  int64_t at = clip->reversed ? clip->timeline_start + clip_length(clip) - (int64_t)offset
                              : clip->timeline_start + (int64_t)offset;
  playhead_seek(app, at);
  Timeline_Document* doc = app->project.timeline;
  keyframes_select_at_time(doc, clip->handle, r.a->effect->handle, channels.first, target, false);
}

// Lives in widget memory under the knob's id. `value` collects the drag on its own, starting from
// the stored smoothing.
struct Knob_Drag_State {
  bool pressed, dragging;
  float press[2];
  float last[2];
  float value;
};

// The smoothing knob: a horizontal drag past 3 px changes the row's
// smoothing by 0.002 per pixel; a middle click sets 0. One step per drag.
void smoothing_knob(const Row& r, Effect_Row_Channels channels, float width) {
  App_State* app = r.app;
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  Timeline_Document* doc = app->project.timeline;
  const float R = EFFECT_ROW_HEIGHT;
  UI_Block* part = ui_widget_block(ui, 0, effects_px(width), effects_px(R), ui_block_clip_children,
                                   UI_Layout_Direction::horizontal, 0);
  part->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, part);
  ui_widget_block(ui, 0, effects_px(3), effects_px(1), 0, UI_Layout_Direction::horizontal, 0);
  // The part keeps its width but stays empty, since a field that is not interpolated has nothing
  // to smooth.
  if (!r.f->interpolated) {
    ui_parent_pop(ui);
    return;
  }
  UI_ID id = effect_row_part_id(r.id, Effect_Row_Part::knob);
  auto* k = (Knob_Drag_State*)ui_memory_get(&app->widgets, id, sizeof(Knob_Drag_State));
  Knob_Drag_State spare = {};
  // Without stored memory the knob still draws from a local state, but a press is forgotten after
  // the frame and no drag can build up.
  if (!k) k = &spare;
  float mouse[2] = {ui_mouse_logical(ui, 0), ui_mouse_logical(ui, 1)};
  if (ui_pressed(ui, id)) {
    *k = {};
    k->pressed = true;
    k->press[0] = k->last[0] = mouse[0];
    k->press[1] = k->last[1] = mouse[1];
  }
  float smoothing = r.a->effect->channels[channels.first].smoothing;
  if (k->pressed && ui->mouse_buttons.left_down) {
    if (!k->dragging && std::fabs(mouse[0] - k->press[0]) > 3) {
      k->dragging = true;
      k->value = smoothing;
      // Starts measuring here rather than at the press, so the value does not jump by the
      // threshold. A start at 0.3 followed by 50 px to the right gives 0.4.
      k->last[0] = mouse[0];
    }
    if (k->dragging) {
      k->value = std::clamp(k->value + 0.002f * (mouse[0] - k->last[0]), 0.0f, 1.0f);
      // Moves on even when the value is clamped, so turning back at 0 or 1 takes effect at once
      // instead of first undoing the overshoot.
      k->last[0] = mouse[0];
      effect_row_smoothing_set(doc, r.a->effect, channels, k->value, false);
      smoothing = k->value;
    }
  }
  if (k->pressed && !ui->mouse_buttons.left_down) {
    // Repeats the last value with the checkpoint flag set. A press that never passed the threshold
    // stores nothing.
    if (k->dragging) effect_row_smoothing_set(doc, r.a->effect, channels, k->value, true);
    k->pressed = k->dragging = false;
  }
  bool hovered = ui_hovered(ui, id);
  if (hovered && app->widgets.input.middle_pressed) {
    effect_row_smoothing_set(doc, r.a->effect, channels, 0, true);
    smoothing = 0;
  }
  if (hovered || k->dragging) ui_request_cursor(ui, UI_Cursor::size_we);
  ui_widget_hover(&app->widgets, id, tr("Smooth the animation on this channel"));
  // A ring whose filled share shows the value.
  UI_Block* knob = ui_widget_block(ui, id, effects_px(R), effects_px(R), ui_block_hittest,
                                   UI_Layout_Direction::horizontal, 0);
  knob->layout.align[0] = knob->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, knob);
  float d = 0.6f * R;
  // Opacity runs from a quarter at 0 to full at 1, so the disc stays visible without smoothing;
  // 0.5 gives 0.625.
  UI_Block* disc = ui_widget_block(ui, 0, effects_px(d), effects_px(d), 0, UI_Layout_Direction::horizontal,
                                   ui_color_alpha_scaled(th.palette.color_accent, 0.25f + 0.75f * smoothing));
  for (int c = 0; c < 4; c++) disc->style.corner_roundness[c] = d / 2;
  disc->style.colors[(int)UI_Color_Type::frame] = th.background_tints[3];
  disc->style.frame_thickness = 1;
  ui_parent_pop(ui);
  ui_parent_pop(ui);
}

// Fills the keyframe column. Layout 0 puts an enable box in front; the other layout shows the
// controls only for rows whose keyframes are already enabled.
void keyframe_widget(const Row& r, float nav_width, float smoothing_width) {
  App_State* app = r.app;
  Timeline_Document* doc = app->project.timeline;
  const UI_Widget_Theme& th = *app->ui_style;
  Effect* effect = r.a->effect;
  const float R = EFFECT_ROW_HEIGHT;
  float side = std::floor(0.8f * R);
  if (!r.f->keyframable) return;
  Effect_Row_Channels channels = effect_row_channels(effect, r.a->field_index, r.a->component);
  bool enabled = effect_row_keyframes_enabled(effect, channels);

  if (r.a->layout == 0) {
    UI_ID box = effect_row_part_id(r.id, Effect_Row_Part::enable_box);
    if (ui_pressed(&app->ui, box) && !g_stroke.active) _stroke_begin(app, Stroke_Mode::enable_boxes, !enabled);
    // The press frame counts for the pressed box itself; other boxes join through the swept span.
    // Comparing with the target first means a box already in that state is left alone, so each one
    // changes once.
    if (g_stroke.active && g_stroke.mode == Stroke_Mode::enable_boxes && enabled != g_stroke.target &&
        (ui_pressed(&app->ui, box) || effect_box_hit_test(app, box, g_stroke.press[0], g_stroke.press[1]))) {
      g_stroke.changed |= effect_row_keyframes_enable(doc, effect, r.a->field_index, channels, r.t, g_stroke.target);
      enabled = g_stroke.target;
    }
    UI_Block* b = _square(app, box, side, R, enabled ? th.palette.color_accent : th.background_tints[2]);
    b->style.colors[(int)UI_Color_Type::frame] = th.background_tints[3];
    b->style.frame_thickness = 1;
    ui_widget_hover(&app->widgets, box, tr("Enable keyframe"));
    _gap(app, 4);
  }
  if (!enabled) {
    // Holds the place of the arrows and the toggle while keyframes are off.
    ui_widget_block(&app->ui, 0, effects_px(2 * nav_width + side), effects_px(R), 0, UI_Layout_Direction::horizontal, 0);
    return;
  }
  // Arrows and knob are left out below one pixel, as happens while the column is folding up.
  if (nav_width >= 1) keyframe_nav_button(r, channels, -1, nav_width);
  UI_ID toggle = effect_row_part_id(r.id, Effect_Row_Part::keyframe_toggle);
  bool at = effect_row_has_keyframe_at(effect, channels, r.t);
  int64_t playhead = doc->playhead.load(std::memory_order_relaxed);
  if (ui_pressed(&app->ui, toggle) && !g_stroke.active) _stroke_begin(app, Stroke_Mode::keyframe_toggles, !at);
  // Works like the enable boxes, but also requires the playhead of the press, because r.t follows
  // the playhead and a moved one would put keyframes at another time.
  if (g_stroke.active && g_stroke.mode == Stroke_Mode::keyframe_toggles && playhead == g_stroke.playhead &&
      at != g_stroke.target &&
      (ui_pressed(&app->ui, toggle) || effect_box_hit_test(app, toggle, g_stroke.press[0], g_stroke.press[1]))) {
    g_stroke.changed |= effect_row_keyframe_set(doc, effect, r.a->field_index, channels, r.t, g_stroke.target);
    // Updates the local copy so that the mark shows the new state in this same frame.
    at = g_stroke.target;
  }
  UI_Block* glyph = _square(app, toggle, side, R, at ? th.palette.color_keyframe : th.background_tints[2]);
  (void)glyph;
  ui_widget_hover(&app->widgets, toggle, tr("Toggle keyframe on/off"));
  if (nav_width >= 1) keyframe_nav_button(r, channels, +1, nav_width);
  if (smoothing_width >= 1) smoothing_knob(r, channels, smoothing_width);
}

}  // namespace

bool effect_keyframe_stroke_active() { return g_stroke.active; }

// The only place that ends a stroke. It waits for the left button to be up, then stores one undo
// step for all the rows swept, named after the mode and direction.
void effect_keyframe_stroke_update(App_State* app) {
  if (!g_stroke.active || app->ui.mouse_buttons.left_down) return;
  bool changed = g_stroke.changed;
  Keyframe_Toggle_Stroke done = g_stroke;
  // Cleared before the early return, so a stroke that changed nothing ends as well; `done` keeps
  // what the step's name needs.
  g_stroke = {};
  if (!changed) return;
  const char* step = done.mode == Stroke_Mode::keyframe_toggles
                         ? (done.target ? TR_NOOP("Added keyframe to effect channel")
                                        : TR_NOOP("Removed keyframe from effect channel"))
                         : (done.target ? TR_NOOP("Enable keyframe") : TR_NOOP("Disable keyframe"));
  timeline_checkpoint(app->project.timeline, true, tr(step));
}

// Builds one row for a whole field (component -1) or for one component of a split field. Unknown
// fields and fields without components draw nothing. `r` points at the caller's arguments, so it
// is good for this call only.
void effect_channel_controls(App_State* app, const Effect_Channel_Args& a) {
  const Effect_Field* f = _row_field(a.effect, a.field_index);
  if (!f || f->components < 1) return;
  // The end colour of a colour clip means nothing while the fill is solid.
  if (a.effect->params.kind == effect_intrinsic_color && !std::strcmp(f->name, "color_end") &&
      a.effect->params.intrinsic_color.fill == Color_Clip_Fill::solid) {
    return;
  }
  UI_Context* ui = &app->ui;
  const Effect_Row_Layout& L = *a.row;
  const float R = EFFECT_ROW_HEIGHT;
  Row r = {app, &a, f, effect_field_row_id(a.panel, a.effect_position, a.field_index, a.component),
           clip_source_time_at(a.clip, app->project.timeline->playhead.load(std::memory_order_relaxed))};
  bool first_row = a.component <= 0;
  int64_t last_component = (a.component_limit > 0 ? std::min(a.component_limit, f->components) : f->components) - 1;
  bool per_component = a.component >= 0 && f->components > 1;
  // Half the space a normal box leaves free in its row, rounded down: 1 px for a row height of 20,
  // where the box is 17 high.
  float F = std::floor((R - 0.85f * R) / 2);
  bool joined_next = false;
  float box_height = 0.85f * R;
  if (per_component && a.layout == 0 && a.component < last_component) {
    joined_next = true;
    // Stretches the box and, with the end alignment below, puts it on the row's lower edge to meet
    // the next component's row; at a row height of 20 it becomes 19 high.
    box_height = R - F;
  } else if (per_component && a.layout == 1) {
    // False for components outside the shown range, so the first and last rows do not grow towards
    // a neighbour that is not there.
    auto keyed = [&](int64_t c) {
      return c >= 0 && c <= last_component && a.effect->channels[f->channel + c].enabled;
    };
    if (keyed(a.component - 1)) box_height += F;
    if (keyed(a.component + 1)) {
      box_height += F;
      joined_next = true;
    }
  }

  UI_Block* row = ui_widget_block(ui, r.id, ui_size(UI_Size_Type::fill, 1), effects_px(R), 0, UI_Layout_Direction::horizontal, 0);
  row->layout.margin[0] = 4 * EFFECT_SPACING;
  row->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, row);
  auto value_block = [&] {
    UI_Block* v = ui_widget_block(ui, 0, effects_px(L.value_width), effects_px(R), 0, UI_Layout_Direction::horizontal, 0);
    v->layout.align[1] = joined_next && a.layout == 0 ? UI_Align::end : UI_Align::center;
    ui_parent_push(ui, v);
    field_value_editor(r, L.value_width, box_height, joined_next);
    ui_parent_pop(ui);
  };
  if (a.layout == 0) {
    _gap(app, 10);
    // Five pixels less than the layout's column width, with a gap of 5 after it: together they
    // equal the space that effects_value_row leaves, which keeps the values aligned.
    UI_Block* column = ui_widget_block(ui, 0, effects_px(std::max(L.keyframe_width - 5, 0.0f)), effects_px(R + 4),
                                       ui_block_clip_children, UI_Layout_Direction::horizontal, 0);
    column->layout.align[1] = UI_Align::center;
    ui_parent_push(ui, column);
    keyframe_widget(r, L.nav_width, L.smoothing_width);
    ui_parent_pop(ui);
    _gap(app, 5);
    if (first_row) panel_filler_line(app);
    else ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), effects_px(1), 0, UI_Layout_Direction::horizontal, 0);
    lane_label(r, first_row);
    _gap(app, 10);
    value_block();
    _gap(app, 10);
  } else {
    _gap(app, 10);
    float label_width = 0;
    effect_field_label_width(app, a.effect, a.field_index, !per_component, &label_width);
    UI_Block* label = ui_widget_block(ui, 0, effects_px(L.label_width), effects_px(R), 0, UI_Layout_Direction::horizontal, 0);
    // A label that does not fit starts at the left, so its beginning stays readable; otherwise it
    // sits against the value.
    label->layout.align[0] = label_width + 4 > L.label_width ? UI_Align::begin : UI_Align::end;
    label->layout.align[1] = UI_Align::center;
    ui_parent_push(ui, label);
    lane_label(r, first_row);
    ui_parent_pop(ui);
    _gap(app, 10);
    value_block();
    _gap(app, 10);
    UI_Block* column = ui_widget_block(ui, 0, ui_size(UI_Size_Type::children, 1), effects_px(R), 0, UI_Layout_Direction::horizontal, 0);
    column->layout.align[1] = UI_Align::center;
    ui_parent_push(ui, column);
    keyframe_widget(r, L.nav_width, L.smoothing_width);
    ui_parent_pop(ui);
    _gap(app, 16);
  }
  ui_parent_pop(ui);
}
